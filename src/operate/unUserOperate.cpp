#include "operate/unUserOperate.h"

TfrmUserOperate* frmUserOperate = nullptr;

TfrmUserOperate::TfrmUserOperate(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmUserOperate");
    setWindowTitle("操作画面");
    resize(400, 300);
}
