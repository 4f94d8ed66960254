; The TQ38 Tool installer: tq38tool.exe, tq38ctl.exe and tq38sim.exe under
; Program Files with the read-me, the licence and the manual pages, Start-menu
; entries named in the system's language, optionally the folder on the PATH,
; and an uninstaller listed among the installed programs.
; Built by the windows_packages target, which defines VERSION, VERSION_QUAD,
; PUBLISHER, BINDIR, DOCDIR, ICON and OUTFILE.
; Silent: TQ38Tool-<version>-setup.exe /S [/PATH] [/D=folder], Uninstall.exe /S
; (/PATH ticks "Add tq38ctl.exe to the PATH", which is otherwise left out).
; A 64-bit installer: the programs are 64-bit, and so is the prefix Wine tests it in.
Target amd64-unicode
SetCompressor /SOLID lzma
; Installed files get the time they are installed: no build time goes into
; the installer, so that two builds of one commit are the same file.
SetDateSave off
!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
${StrStr}
${UnStrRep}

!define PRODUCT "TQ38 Tool"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TQ38Tool"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
; The finish page's "run" starts the window as the user who is logged on,
; not with the installer's administrator rights (see RunAsUser).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunAsUser
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The pages and the names below follow the system's language (Chinese on a
; Chinese Windows, English otherwise).
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

; The Start-menu folder and entries, in each language. The window's own
; title in Chinese is "TQ38 调试软件".
!define ZH_FOLDER "TQ38 调试软件"
!define EN_FOLDER "TQ38 Tool"
!define ZH_TOOL "TQ38 调试软件"
!define EN_TOOL "TQ38 Tool"
!define ZH_SIM "TQ38 模拟模块"
!define EN_SIM "TQ38 Simulated module"
!define ZH_README "说明 (README)"
!define EN_README "Read me"
!define ZH_MANUALS "手册"
!define EN_MANUALS "Manual pages"
!define ZH_UNINSTALL "卸载 TQ38 调试软件"
!define EN_UNINSTALL "Uninstall TQ38 Tool"
!macro MenuNames NAME
  LangString MENU_${NAME} ${LANG_SIMPCHINESE} "${ZH_${NAME}}"
  LangString MENU_${NAME} ${LANG_ENGLISH} "${EN_${NAME}}"
!macroend
!insertmacro MenuNames FOLDER
!insertmacro MenuNames TOOL
!insertmacro MenuNames SIM
!insertmacro MenuNames README
!insertmacro MenuNames MANUALS
!insertmacro MenuNames UNINSTALL
; Removes the entries of one language from the folder FOLDER.
!macro DeleteMenuEntries FOLDER L
  Delete "${FOLDER}\${${L}_TOOL}.lnk"
  Delete "${FOLDER}\${${L}_SIM}.lnk"
  Delete "${FOLDER}\${${L}_README}.lnk"
  Delete "${FOLDER}\${${L}_MANUALS}.lnk"
  Delete "${FOLDER}\${${L}_UNINSTALL}.lnk"
!macroend
LangString SECTION_PATH ${LANG_SIMPCHINESE} "将 tq38ctl.exe 加入 PATH"
LangString SECTION_PATH ${LANG_ENGLISH} "Add tq38ctl.exe to the PATH"
LangString PATH_TOO_LONG ${LANG_SIMPCHINESE} "PATH 太长，未修改。请手动加入：$INSTDIR"
LangString PATH_TOO_LONG ${LANG_ENGLISH} "The PATH is too long to change here; add $INSTDIR to it by hand."

Function un.onInit
  SetRegView 64
FunctionEnd

; The standard unelevated start: Explorer, which runs as the user logged on,
; is asked to open the program, so it starts with the user's rights and not
; with those of this (elevated) installer.
Function RunAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\tq38tool.exe"'
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BINDIR}\tq38tool.exe"
  File "${BINDIR}\tq38ctl.exe"
  File "${BINDIR}\tq38sim.exe"
  File "${DOCDIR}\README.txt"
  File "${DOCDIR}\LICENSE.txt"
  SetOutPath "$INSTDIR\docs"
  File "${DOCDIR}\docs\tq38tool.txt"
  File "${DOCDIR}\docs\tq38ctl.txt"
  File "${DOCDIR}\docs\tq38sim.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The Start-menu entries, for every user, in the system's language. The
  ; simulated module runs in a console window of its own that stays open
  ; when it ends (so that its last words can be read).
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\$(MENU_FOLDER)"
  CreateShortcut "$SMPROGRAMS\$(MENU_FOLDER)\$(MENU_TOOL).lnk" "$INSTDIR\tq38tool.exe"
  CreateShortcut "$SMPROGRAMS\$(MENU_FOLDER)\$(MENU_SIM).lnk" "$SYSDIR\cmd.exe" \
                 '/k ""$INSTDIR\tq38sim.exe" --tcp 5020"' "$INSTDIR\tq38sim.exe" 0
  CreateShortcut "$SMPROGRAMS\$(MENU_FOLDER)\$(MENU_README).lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\$(MENU_FOLDER)\$(MENU_MANUALS).lnk" "$INSTDIR\docs"
  CreateShortcut "$SMPROGRAMS\$(MENU_FOLDER)\$(MENU_UNINSTALL).lnk" "$INSTDIR\Uninstall.exe"
  ; The uninstaller removes the entries of the language they were made in.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "StartMenuFolder" "$(MENU_FOLDER)"

  ; The entry of the installed programs list.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tq38tool.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The install folder on the system's PATH, so that tq38ctl (and tq38sim) run
; from any console. Offered on the components page; a silent install leaves
; the PATH alone unless given /PATH. The uninstaller takes away what this added.
Section /o "$(SECTION_PATH)" SecPath
  ; NSIS strings hold ${NSIS_MAX_STRLEN} characters: a longer PATH reads as
  ; empty with the error flag set, and must not be written back.
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
  ${AndIf} $0 == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PATH_TOO_LONG)" /SD IDOK
    Return
  ${EndIf}
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 != ""
    Return   ; already there
  ${EndIf}
  ; Nor may the new one be cut.
  StrLen $2 "$0;$INSTDIR"
  ${If} $2 >= ${NSIS_MAX_STRLEN}
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PATH_TOO_LONG)" /SD IDOK
    Return
  ${EndIf}
  ${If} $0 == ""
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$INSTDIR"
  ${Else}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  ; Consoles opened from now on see it.
  SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

; After the sections: it selects one by its index.
Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
  ; /PATH on the command line: the PATH entry, also in a silent install.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\tq38tool.exe"
  Delete "$INSTDIR\tq38ctl.exe"
  Delete "$INSTDIR\tq38sim.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\docs\tq38tool.txt"
  Delete "$INSTDIR\docs\tq38ctl.txt"
  Delete "$INSTDIR\docs\tq38sim.txt"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  ; The PATH entry, when the installer added it.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ClearErrors
    ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $2 $1
    ; A PATH too long to read whole is left as it is.
    ${IfNot} ${Errors}
    ${AndIf} $2 < ${NSIS_MAX_STRLEN}
      ${UnStrRep} $1 ";$1;" ";$INSTDIR;" ";"
      ; Without the separators added around it.
      StrCpy $1 $1 "" 1
      StrCpy $1 $1 -1
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $1
      SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}

  ; The Start-menu entries, in the language they were made in (both names
  ; are tried, should the record be missing).
  SetShellVarContext all
  ReadRegStr $3 HKLM "${UNINSTALL_KEY}" "StartMenuFolder"
  ${If} $3 == ""
    StrCpy $3 "$(MENU_FOLDER)"
  ${EndIf}
  !insertmacro DeleteMenuEntries "$SMPROGRAMS\$3" ZH
  !insertmacro DeleteMenuEntries "$SMPROGRAMS\$3" EN
  RMDir "$SMPROGRAMS\$3"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The user's own settings (HKCU\Software\tq38tool) stay.
SectionEnd
