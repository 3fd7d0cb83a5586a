# The certificate file: the only trust anchors of the player's TLS
# connections. Shipped as the system's CA bundle; tests point
# ZORVAN_RESOURCES_DIR at a folder holding their own test CA instead.
set(ZORVAN_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "PEM bundle shipped as the player's certificate file videocert.pem")
configure_file(${ZORVAN_CA_BUNDLE} ${ZORVAN_SHARE_DIR}/videocert.pem COPYONLY)
