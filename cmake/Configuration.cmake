# Build-time configuration of the client, read in one place (src/base/BuildConfig.h.in).

# The three HTTPS origins of the backend, in trial order. The defaults are reserved
# example names; a release build passes the service's own.
set(QUORVIA_SERVICE_DOMAIN_1 "https://api1.example.com" CACHE STRING "First service domain")
set(QUORVIA_SERVICE_DOMAIN_2 "https://api2.example.net" CACHE STRING "Second service domain")
set(QUORVIA_SERVICE_DOMAIN_3 "https://api3.example.org" CACHE STRING "Third service domain")

set(QUORVIA_APP_VERSION "1.0.152" CACHE STRING "Application version")
set(QUORVIA_APP_BUILD "147" CACHE STRING "Application build number")

# The publisher whose signature an update installer must carry before the client starts it.
set(QUORVIA_INSTALLER_PUBLISHER "Quorvia" CACHE STRING "Signer name of the update installer")
