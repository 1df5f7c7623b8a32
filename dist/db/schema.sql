-- The application database: the menu window's button layout and the stored display
-- methods. Values are read back as text by the program.

CREATE TABLE T_APPLI_SETTING (
    CATEGORY     TEXT NOT NULL,
    NAME         TEXT NOT NULL,
    VALUE_INT_01 INTEGER,
    VALUE_INT_02 INTEGER,
    VALUE_STR_01 TEXT
);

CREATE TABLE t_SaveHow (
    FileName TEXT,
    FilePath TEXT NOT NULL,
    F_Top    INTEGER,
    F_Left   INTEGER,
    F_Height INTEGER,
    F_Width  INTEGER,
    P_Top    INTEGER,
    P_Left   INTEGER,
    P_Height INTEGER,
    P_Width  INTEGER
);

-- One row per picture path, also when two processes record the same new path at once.
CREATE UNIQUE INDEX IX_t_SaveHow_FilePath ON t_SaveHow (FilePath);
