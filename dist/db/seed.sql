-- The menu buttons at their designed places: Top, Left inside the panel, the panel.
INSERT INTO T_APPLI_SETTING (CATEGORY, NAME, VALUE_INT_01, VALUE_INT_02, VALUE_STR_01) VALUES
    ('MENU', 'POS_btnSave',         46,   8, 'pnlMenuMain'),
    ('MENU', 'POS_btnFormClose',    97,   8, 'pnlMenuMain'),
    ('MENU', 'POS_btnMiniSize',    150,   8, 'pnlMenuMain'),
    ('MENU', 'POS_btnMenuClose',    47,  64, 'pnlMenuMain'),
    ('MENU', 'POS_btnCustomShow',  150,  64, 'pnlMenuMain'),
    ('MENU', 'POS_btnExpand',       47, 120, 'pnlMenuMain'),
    ('MENU', 'POS_btnReduce',       97, 120, 'pnlMenuMain'),
    ('MENU', 'POS_btnSaveShowInfo',150, 120, 'pnlMenuMain'),
    ('MENU', 'POS_btnScreenSize',   47,   8, 'pnlMenuSub1'),
    ('MENU', 'POS_btnOrgSize',      97,   8, 'pnlMenuSub1'),
    ('MENU', 'POS_btnSetting',      46,  64, 'pnlMenuSub1'),
    ('MENU', 'POS_btnVersion',      46, 120, 'pnlMenuSub1');
