; Takes the install folder off PATH again, where path_install.nsh put it
; there: included by the uninstaller's section
; (CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS), before the uninstall key with its
; note is deleted. path_entry.exe removes that one entry and leaves every
; other byte of PATH as it was; a PATH value that the install created and
; that holds nothing else is deleted again.

  ReadRegStr $R0 SHCTX "${QVXFER_UNINSTALL_KEY}" "QvxferPathScope"
  ReadRegStr $R1 SHCTX "${QVXFER_UNINSTALL_KEY}" "QvxferPathEntry"
  StrCmp $R1 "" qvxfer_unpath_done
  InitPluginsDir
  File "/oname=$PLUGINSDIR\path_entry.exe" "${QVXFER_PATH_ENTRY}"
  StrCmp $R1 "created" 0 qvxfer_unpath_added
    ExecWait '"$PLUGINSDIR\path_entry.exe" remove $R0 "$INSTDIR" created'
    Goto qvxfer_unpath_done
  qvxfer_unpath_added:
    ExecWait '"$PLUGINSDIR\path_entry.exe" remove $R0 "$INSTDIR"'
  qvxfer_unpath_done:
