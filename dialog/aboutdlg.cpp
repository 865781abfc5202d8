#include "aboutdlg.h"

#include "ui_aboutdlg.h"

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::CAboutDlg>())
{
    ui->setupUi(this);
    setWindowIcon(icon);
    ui->iconLabel->setPixmap(icon.pixmap(32, 32));
    // Only the OK button takes the focus.
    ui->iconLabel->setFocusPolicy(Qt::NoFocus);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

CAboutDlg::~CAboutDlg() = default;
