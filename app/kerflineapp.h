#pragma once

// The application: shows the main dialog and ends when it closes.
class CkerflineApp {
public:
    // Runs the main dialog modally. Returns false: there is no message loop after it.
    bool InitInstance();
};

extern CkerflineApp theApp;
