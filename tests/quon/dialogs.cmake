# The sign-in dialogs under the X server with real key presses (xdotool),
# against the local account service, the real keyring and a fake xdg-open.
zorvan_add_qtest(NAME test_quon_dialogs
  SOURCES test_quon_dialogs.cpp account_service.h
  LIBS quon_dialogs test_support
  LABELS gui dbus
  KEYRING)
# The player's sign-in menu item inside the application object and window.
zorvan_add_qtest(NAME test_sign_in_menu
  SOURCES test_sign_in_menu.cpp account_service.h
  LIBS player_ui quon_dialogs test_support
  LABELS gui dbus
  KEYRING)
