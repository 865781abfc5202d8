; The Windows installer: kerfline under Program Files, a Start-menu entry, "Open with kerfline"
; for job files, and an uninstaller registered with Windows; /S installs and uninstalls
; silently, waiting for a running kerfline to close for /wait=SECONDS (60 unless given).
; makensis -DVERSION=1.0.0.1 -DICON=<kerfline.ico> -DFILES=<files.nsh> -DSIZE_KB=<size>
;          -DNOTICE=<NOTICE.txt> -DOUTFILE=<setup.exe> kerfline.nsi
; files.nsh lists the folder's files and folders (scripts/windows.sh writes it), so that the
; uninstaller removes what was installed and nothing else. Among them uninstall.exe
; (res/uninstall), which Windows is given to run: it runs the uninstaller written here,
; uninstall-files.exe, and ends with its exit status.
; 64-bit, as the programs are.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kerfline"
; Held by every running kerfline.exe and kerfline-cli.exe.
!define RUNNING_MARK "kerfline-running"
!define CLASSES "Software\Classes"
; The machine's PATH, as the install is the machine's: the resume line kerfline-cli prints
; then works from any cmd or PowerShell window.
!define ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "kerfline"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\kerfline"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "kerfline ${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
${StrLoc}
${UnStrRep}
Var WaitSeconds
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; The licences of what ships with kerfline: read, not agreed to.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(NoticeBottom)"
!insertmacro MUI_PAGE_LICENSE "${NOTICE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(RunKerfline)"
!define MUI_FINISHPAGE_RUN_FUNCTION RunUnelevated
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString OnPath ${LANG_SIMPCHINESE} "把 kerfline 加入 PATH（在任何命令窗口运行 kerfline-cli）"
LangString OnPath ${LANG_ENGLISH} "Add kerfline to PATH (kerfline-cli from any command window)"
LangString PathLeft ${LANG_SIMPCHINESE} "PATH 太长，无法完整读取：保持不变。"
LangString PathLeft ${LANG_ENGLISH} "PATH is too long to read whole: it is left as it is."
; A file kerfline holds while it is written: kerfline was started during the install.
LangString ^FileError_NoIgnore ${LANG_SIMPCHINESE} "无法写入：$\r$\n$\r$\n$0$\r$\n$\r$\nkerfline 正在运行。请关闭所有 kerfline 窗口和 kerfline-cli，然后单击“重试”；单击“取消”停止安装。"
LangString ^FileError_NoIgnore ${LANG_ENGLISH} "Cannot write:$\r$\n$\r$\n$0$\r$\n$\r$\nkerfline is running. Close every kerfline window and kerfline-cli, then click Retry; Cancel stops the install."
LangString RunKerfline ${LANG_SIMPCHINESE} "运行 kerfline"
LangString RunKerfline ${LANG_ENGLISH} "Run kerfline"
LangString NoticeBottom ${LANG_SIMPCHINESE} "这些许可证说明随 kerfline 一起提供的组件。单击“下一步”继续。"
LangString NoticeBottom ${LANG_ENGLISH} "These licences cover what ships with kerfline. Click Next to continue."
LangString StillRunning ${LANG_SIMPCHINESE} "kerfline 正在运行。请关闭所有 kerfline 窗口和 kerfline-cli，然后单击“重试”。"
LangString StillRunning ${LANG_ENGLISH} "kerfline is running. Close every kerfline window and kerfline-cli, then click Retry."
LangString NotRemoved ${LANG_SIMPCHINESE} "有些文件正在使用。kerfline 未卸载；请关闭它后再次卸载。"
LangString NotRemoved ${LANG_ENGLISH} "Some files are in use. kerfline is still installed; close it and uninstall again."

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "kerfline"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "kerfline setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "the kerfline developers"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "the kerfline developers"

!include "${FILES}"

; Waits for every running kerfline to end before files are touched: the operator is asked to
; close it (Retry or Cancel); a silent run waits /wait=SECONDS. Gives up with exit status 2,
; having changed nothing.
!macro WAIT_FOR_KERFLINE un
Function ${un}WaitForKerfline
  ${${un}GetParameters} $R0
  ${${un}GetOptions} $R0 "/wait=" $WaitSeconds
  ${If} $WaitSeconds == ""
    StrCpy $WaitSeconds 60
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ; SYNCHRONIZE: enough to see that the mark is there.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MARK}") p .r0'
    ${If} $0 P= 0
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} ${Silent}
      ${If} $1 >= $WaitSeconds
        SetErrorLevel 2
        Quit
      ${EndIf}
      IntOp $1 $1 + 1
      Sleep 1000
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" IDRETRY +3
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_KERFLINE ""
!insertmacro WAIT_FOR_KERFLINE "un."

Function un.onInit
  Call un.WaitForKerfline
FunctionEnd

; From the elevated installer, the program starts as the operator, not as administrator.
Function RunUnelevated
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\kerfline.exe"'
FunctionEnd

; Tests start kerfline at this point of an install: the file KERFLINE_TEST_INSTALL_HOLD names
; is waited for, once its ".reached" is written.
Function HoldForTest
  ReadEnvStr $0 KERFLINE_TEST_INSTALL_HOLD
  ${If} $0 != ""
    FileOpen $1 "$0.reached" w
    FileClose $1
    ${DoUntil} ${FileExists} $0
      Sleep 100
    ${Loop}
  ${EndIf}
FunctionEnd

; A file that cannot be written is asked about again (Retry), never skipped.
AllowSkipFiles off

Section "kerfline"
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; The uninstaller first: whatever happens next, what is there can be removed.
  WriteUninstaller "$INSTDIR\uninstall-files.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "kerfline"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kerfline.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the kerfline developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  ; Again just before the files: a kerfline started since the first look holds them.
  Call HoldForTest
  Call WaitForKerfline
  !insertmacro KERFLINE_INSTALL_FILES
  CreateShortcut "$SMPROGRAMS\kerfline.lnk" "$INSTDIR\kerfline.exe"
  ; "Open with kerfline" for job files, without taking .bin over from whatever opens it now.
  WriteRegStr HKLM "${CLASSES}\Applications\kerfline.exe" "FriendlyAppName" "kerfline"
  WriteRegStr HKLM "${CLASSES}\Applications\kerfline.exe\SupportedTypes" ".bin" ""
  WriteRegStr HKLM "${CLASSES}\Applications\kerfline.exe\shell\open\command" "" '"$INSTDIR\kerfline.exe" "%1"'
  WriteRegStr HKLM "${CLASSES}\kerfline.job" "" "kerfline job"
  WriteRegStr HKLM "${CLASSES}\kerfline.job\DefaultIcon" "" '"$INSTDIR\kerfline.exe",0'
  WriteRegStr HKLM "${CLASSES}\kerfline.job\shell\open\command" "" '"$INSTDIR\kerfline.exe" "%1"'
  WriteRegStr HKLM "${CLASSES}\.bin\OpenWithProgids" "kerfline.job" ""
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; On by default; /nopath leaves PATH alone in a silent install. A PATH this installer cannot
; read whole (longer than its strings hold) is never written: it would be cut short.
Section "$(OnPath)" OnPathSection
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT}" "Path"
  StrLen $2 "$0;$INSTDIR" ; sets no error
  ${If} ${Errors}
  ${OrIf} $0 == ""
  ${OrIf} $2 >= ${NSIS_MAX_STRLEN}
    DetailPrint "$(PathLeft)"
    Return
  ${EndIf}
  ${StrLoc} $1 ";$0;" ";$INSTDIR;" ">"
  ${If} $1 == ""
    WriteRegExpandStr HKLM "${ENVIRONMENT}" "Path" "$0;$INSTDIR"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

Function .onInit
  Call WaitForKerfline
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/nopath" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${OnPathSection} 0
  ${EndIf}
FunctionEnd

; Stops the uninstall, nothing removed, when a file every kerfline loads cannot be opened for
; writing: something runs it.
!macro ABORT_IF_IN_USE file
  ${If} ${FileExists} "$INSTDIR\${file}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${file}" a
    ${If} ${Errors}
      MessageBox MB_ICONEXCLAMATION "$(NotRemoved)" /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

Section "Uninstall"
  SetShellVarContext all
  !insertmacro ABORT_IF_IN_USE "kerfline.exe"
  !insertmacro ABORT_IF_IN_USE "kerfline-cli.exe"
  !insertmacro ABORT_IF_IN_USE "Qt6Core.dll"
  !insertmacro KERFLINE_REMOVE_FILES
  ; A file still there is in use after all: the uninstaller and its registration stay, so
  ; that nothing is left without a way to remove it.
  ${If} ${FileExists} "$INSTDIR\kerfline.exe"
  ${OrIf} ${FileExists} "$INSTDIR\kerfline-cli.exe"
    MessageBox MB_ICONEXCLAMATION "$(NotRemoved)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\kerfline.lnk"
  ; The install folder off PATH, wherever in it the installer or anyone put it.
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT}" "Path"
  ${If} ${Errors}
  ${OrIf} $0 == ""
    DetailPrint "$(PathLeft)"
  ${Else}
    ${UnStrRep} $1 ";$0;" ";$INSTDIR;" ";"
    ${If} $1 != ";$0;"
      StrCpy $1 $1 "" 1
      StrCpy $1 $1 -1
      WriteRegExpandStr HKLM "${ENVIRONMENT}" "Path" "$1"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
  DeleteRegValue HKLM "${CLASSES}\.bin\OpenWithProgids" "kerfline.job"
  DeleteRegKey /ifempty HKLM "${CLASSES}\.bin\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "${CLASSES}\.bin"
  DeleteRegKey HKLM "${CLASSES}\kerfline.job"
  DeleteRegKey HKLM "${CLASSES}\Applications\kerfline.exe"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ; uninstall.exe, when it started this, is still there: it goes with the folder when this
  ; ends.
  Delete "$INSTDIR\uninstall-files.exe"
  ; Only if empty: whatever else is there was not ours.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
