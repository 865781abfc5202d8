; The Windows installer: kerfline under Program Files, a Start-menu entry and an uninstaller
; registered with Windows; /S installs and uninstalls silently.
; makensis -DVERSION=1.0.0.1 -DICON=<kerfline.ico> -DFILES=<files.nsh> -DSIZE_KB=<size>
;          -DOUTFILE=<setup.exe> kerfline.nsi
; files.nsh lists the folder's files and folders (scripts/windows.sh writes it), so that the
; uninstaller removes what was installed and nothing else.
; 64-bit, as the programs are.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kerfline"

Name "kerfline"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\kerfline"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "kerfline"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "kerfline setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "the kerfline developers"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "the kerfline developers"

!include "${FILES}"

Section "kerfline"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !insertmacro KERFLINE_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\kerfline.lnk" "$INSTDIR\kerfline.exe"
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
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\kerfline.lnk"
  !insertmacro KERFLINE_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: whatever else is there was not ours.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
