#include "aboutdlg.h"

#include "messages.h"
#include "ui_aboutdlg.h"

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::CAboutDlg>())
{
    ui->setupUi(this);
    // The caption, the version line and OK are the same in every language; the line on what
    // kerfline is follows the operator's.
    ui->secondLineLabel->setText(OperatorText::tr("Cuts jobs on a plotter at the serial port"));
    setWindowIcon(icon);
    ui->iconLabel->setPixmap(icon.pixmap(32, 32));
    // Only the OK button takes the focus.
    ui->iconLabel->setFocusPolicy(Qt::NoFocus);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

CAboutDlg::~CAboutDlg() = default;
