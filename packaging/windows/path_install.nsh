; Puts the install folder on PATH, once: included by the installer's main
; section (CPACK_NSIS_EXTRA_INSTALL_COMMANDS). The options page's choice
; (Field 2, on by default and so in a silent install too), unless the
; command line says /NOPATH. The user's PATH (HKCU) or, installed for all
; users, the system's (HKLM). path_entry.exe, carried in the installer and
; run from its temporary folder, makes the edit: NSIS's own strings hold
; 1,024 characters and would cut a longer PATH. What it did is noted in the
; uninstall key, for path_uninstall.nsh.

  ; CPack's own PATH code, which its options page comes with, reads PATH
  ; through those short strings: it is never run.
  StrCpy $DO_NOT_ADD_TO_PATH 1
  !insertmacro MUI_INSTALLOPTIONS_READ $R0 "NSIS.InstallOptions.ini" "Field 2" "State"
  StrCmp $R0 "1" 0 qvxfer_path_done
  Push $CMDLINE
  Push "/NOPATH"
  Call StrStr
  Pop $R1
  StrCmp $R1 "" 0 qvxfer_path_done
  StrCpy $R2 user
  StrCmp $SV_ALLUSERS "AllUsers" 0 +2
    StrCpy $R2 machine
  InitPluginsDir
  File "/oname=$PLUGINSDIR\path_entry.exe" "${QVXFER_PATH_ENTRY}"
  ExecWait '"$PLUGINSDIR\path_entry.exe" add $R2 "$INSTDIR"' $R3
  ; 0: added; 3: added as a new PATH value. 1, already there: from an
  ; earlier install, whose note stays, or the user's own entry, which the
  ; uninstaller leaves alone.
  StrCmp $R3 "0" qvxfer_path_added
  StrCmp $R3 "3" qvxfer_path_created
  StrCmp $R3 "1" qvxfer_path_done
  DetailPrint "PATH could not be changed (path_entry.exe: $R3)"
  Goto qvxfer_path_done
  qvxfer_path_created:
    StrCpy $R3 created
    Goto qvxfer_path_note
  qvxfer_path_added:
    StrCpy $R3 added
  qvxfer_path_note:
  WriteRegStr SHCTX "${QVXFER_UNINSTALL_KEY}" "QvxferPathScope" $R2
  WriteRegStr SHCTX "${QVXFER_UNINSTALL_KEY}" "QvxferPathEntry" $R3
  qvxfer_path_done:
