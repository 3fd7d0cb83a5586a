# The application folder's metadata: bundle identifier and version, read by
# the update library (the version it reports, the name of its update folder).
file(CONFIGURE OUTPUT ${ZORVAN_SHARE_DIR}/Info.ini CONTENT
  "[General]\nCFBundleIdentifier=example.zorvan.VideoPlayer\nCFBundleShortVersionString=${PROJECT_VERSION}\n")
