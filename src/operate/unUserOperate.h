#pragma once
// The operation screen: the drop target that starts and controls picture processes.
#include <QWidget>

class TfrmUserOperate : public QWidget {
    Q_OBJECT
public:
    explicit TfrmUserOperate(QWidget* parent = nullptr);
};

extern TfrmUserOperate* frmUserOperate;
