#include "kerflineapp.h"
#include "language.h"
#include "startupprobe.h"
#include "systembeeper.h"
#ifdef KERFLINE_HAVE_SIM
#include "virtualcutter.h"
#endif

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kerfline"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kerfline-48.png")));
    // The operator's texts stay Chinese unless --lang en or KERFLINE_LANG=en asks for English.
    OperatorLanguage::set(OperatorLanguage::requested(QCoreApplication::arguments()));
#ifdef KERFLINE_HAVE_SIM
    installInProcessCutter();
#endif
    systemBeeper().setNotice([](const QString& reason) {
        qWarning("kerfline: no sound device (%s); tones are off.", qPrintable(reason));
    });
    StartupProbe probe;
    if (StartupProbe::wanted())
        app.installEventFilter(&probe);
    theApp.InitInstance();
    return 0;
}
