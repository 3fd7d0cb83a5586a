# The uninstaller program (maclinux/mac_uninstaller/): the real program run
# against scratch homes, its window in process, and the player's copy of it.
zorvan_add_qtest(NAME test_uninstaller
                 SOURCES maclinux/mac_uninstaller/test_uninstaller.cpp
                         maclinux/mac_uninstaller/uninstaller_scratch.h
                 LIBS Qt6::Widgets test_support LABELS gui)
if(TARGET test_uninstaller)
  add_dependencies(test_uninstaller uninstall-zorvan-video-player zorvan-authorized-task-helper fake_pkexec)
endif()

zorvan_add_qtest(NAME test_uninstaller_window
                 SOURCES maclinux/mac_uninstaller/test_uninstaller_window.cpp
                         maclinux/mac_uninstaller/uninstaller_scratch.h
                 LIBS player_uninstaller LABELS gui)
if(TARGET test_uninstaller_window)
  add_dependencies(test_uninstaller_window zorvan-authorized-task-helper fake_pkexec uninstall-zorvan-video-player)
endif()

zorvan_add_qtest(NAME test_install_uninstaller
                 SOURCES maclinux/mac_uninstaller/test_install_uninstaller.cpp
                         maclinux/mac_uninstaller/uninstaller_scratch.h
                 LIBS player_install_uninstaller)
if(TARGET test_install_uninstaller)
  add_dependencies(test_install_uninstaller zorvan-authorized-task-helper fake_pkexec zorvan-video-player uninstall-zorvan-video-player)
endif()

zorvan_add_qtest(NAME test_player_uninstall
                 SOURCES maclinux/mac_uninstaller/test_player_uninstall.cpp
                         maclinux/mac_uninstaller/uninstaller_scratch.h
                 LIBS player_ui test_support LABELS gui)
if(TARGET test_player_uninstall)
  add_dependencies(test_player_uninstall zorvan-authorized-task-helper fake_pkexec zorvan-video-player uninstall-zorvan-video-player)
endif()

# The privileged pass: which program pkexec is asked to run, and root's
# removal of the folder for all users while links are flipped.
zorvan_add_qtest(NAME test_uninstaller_root
                 SOURCES maclinux/mac_uninstaller/test_uninstaller_root.cpp
                 LIBS player_uninstaller shared_authorized_helper)
if(TARGET test_uninstaller_root)
  add_dependencies(test_uninstaller_root zorvan-authorized-task-helper fake_pkexec)
endif()
