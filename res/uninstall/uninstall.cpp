// uninstall.exe: runs kerfline's uninstaller (uninstall-files.exe beside it) and ends with its
// exit status: 0 removed, 1 cancelled, 2 given up with nothing removed. An NSIS uninstaller
// started on its own copies itself away, starts the copy and ends at once with 0, whatever
// the copy then does; this program starts that copy itself and waits for it. Its arguments
// (/S, /wait=SECONDS) go to the uninstaller.
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kGivenUp = 2;

std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring folderOf(const std::wstring &path) { return path.substr(0, path.find_last_of(L'\\')); }

// A name of this process's own in the temporary folder.
std::wstring temporary(const wchar_t *stem) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    folder.resize(GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder + stem + std::to_wstring(GetCurrentProcessId()) + L".exe";
}

// The command line after the program's own name, as it was typed.
const wchar_t *arguments() {
    const wchar_t *at = GetCommandLineW();
    if (*at == L'"') {
        for (++at; *at != L'\0' && *at != L'"'; ++at) {}
        if (*at == L'"') ++at;
    } else {
        while (*at != L'\0' && *at != L' ' && *at != L'\t') ++at;
    }
    while (*at == L' ' || *at == L'\t') ++at;
    return at;
}

DWORD runAndWait(const std::wstring &program, std::wstring command) {
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &start, &process))
        return kGivenUp;
    DWORD status = kGivenUp;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status))
        status = kGivenUp;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring self = ownPath();
    const std::wstring folder = folderOf(self);
    // Run from a copy, so that it can remove its own file; _?= (last, unquoted) keeps the copy
    // from copying itself again and names the folder to remove.
    const std::wstring copy = temporary(L"kerfline-uninstall-files-");
    if (!CopyFileW((folder + L"\\uninstall-files.exe").c_str(), copy.c_str(), FALSE))
        return kGivenUp;
    const DWORD status =
        runAndWait(copy, L'"' + copy + L"\" " + arguments() + L" _?=" + folder);
    DeleteFileW(copy.c_str());
    if (status == 0) {
        // Everything else is gone. A running program can be moved, not deleted: out of the
        // folder, so that the folder goes now, and the program itself at the next restart.
        const std::wstring away = temporary(L"kerfline-uninstall-");
        if (MoveFileExW(self.c_str(), away.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            MoveFileExW(away.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            RemoveDirectoryW(folder.c_str());
        } else {
            MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
    return static_cast<int>(status);
}
