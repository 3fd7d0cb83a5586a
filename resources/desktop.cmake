# The desktop entry that starts the player with the files the user opens, and
# the MIME types of the player's own file kinds.
configure_file(zorvan-video-player.desktop ${ZORVAN_SHARE_DIR}/zorvan-video-player.desktop COPYONLY)
configure_file(zorvan-video-player-mime.xml ${ZORVAN_SHARE_DIR}/zorvan-video-player-mime.xml COPYONLY)
