#include "kerflineapp.h"

#include "kerflinedlg.h"

CkerflineApp theApp;

bool CkerflineApp::InitInstance()
{
    CkerflineDlg dlg;
    dlg.exec(); // OK or Cancel: either way the program ends
    return false;
}
