// kerfline's dialog form and nothing else: what start-up costs a Qt program with the same
// widgets, for bench/startup.sh to set beside kerfline.
#include "startupprobe.h"
#include "ui_kerflinedlg.h"

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    StartupProbe probe;
    if (StartupProbe::wanted())
        app.installEventFilter(&probe);
    QDialog dialog;
    Ui::CkerflineDlg ui;
    ui.setupUi(&dialog);
    dialog.show();
    return app.exec();
}
