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

# The two built-in servers of the tunnel opened before sign-in, where the backend cannot be
# reached directly: their addresses and REALITY server names, and the VLESS user id, REALITY
# public key and short id both share. Empty by default; a release build passes the service's
# own. Keep real values out of the repository.
set(QUORVIA_PRELOGIN_HOST_1 "" CACHE STRING "Address of the first pre-login server")
set(QUORVIA_PRELOGIN_SNI_1 "" CACHE STRING "REALITY server name of the first pre-login server")
set(QUORVIA_PRELOGIN_HOST_2 "" CACHE STRING "Address of the second pre-login server")
set(QUORVIA_PRELOGIN_SNI_2 "" CACHE STRING "REALITY server name of the second pre-login server")
set(QUORVIA_PRELOGIN_VLESS_ID "" CACHE STRING "VLESS user id of the pre-login servers")
set(QUORVIA_PRELOGIN_PUBLIC_KEY "" CACHE STRING "REALITY public key of the pre-login servers")
set(QUORVIA_PRELOGIN_SHORT_ID "" CACHE STRING "REALITY short id of the pre-login servers")

# What the shell's help and share screens show of the deployment: the service's site address
# (the share dialog's QR code and links), the support chat's invite link and handle, and the
# address a diagnostic report is named after when the user has no e-mail.
set(QUORVIA_SITE_ADDRESS "https://www.example.com" CACHE STRING "Site address the share dialog offers")
set(QUORVIA_SUPPORT_CHAT_LINK "https://t.me/+exampleSupportInvite" CACHE STRING "Support chat invite link")
set(QUORVIA_SUPPORT_CHAT_HANDLE "@example_support" CACHE STRING "Support chat handle shown under its tile")
set(QUORVIA_PLACEHOLDER_EMAIL "unknown@example.com" CACHE STRING "E-mail used for reports of users without one")
