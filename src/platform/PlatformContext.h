#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class Clock;
class CommandRunner;
class DataProtector;
class FileLookup;
class HostNameResolver;
class HttpClientFactory;
class NetworkInterfaceList;
class Paths;
class ProcessIdentities;
class ProcessLauncher;
class RegistryReader;
class SignatureVerifier;
class UrlLauncher;
class WintunLoader;

// A public resolver that answers DNS queries over HTTPS in its JSON form.
struct DnsOverHttpsEndpoint
{
    QString name; // "Cloudflare"
    QString url;  // the endpoint without its query: "https://1.1.1.1/dns-query"
};

// The seams of the process-wide services, installed once before first use by main (the real
// Windows ones) or by a test's initTestCase (simulated ones). Singletons read them when they
// are created. Each later seam is added here as one more member.
struct PlatformContext
{
    std::shared_ptr<CommandRunner> commandRunner;
    std::shared_ptr<ProcessLauncher> processLauncher;
    std::shared_ptr<Paths> paths;
    std::shared_ptr<DataProtector> dataProtector;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<SignatureVerifier> signatureVerifier;
    std::shared_ptr<UrlLauncher> urlLauncher;
    // Binds wintun.dll for the tunnel's own packet path; null where there is none (every
    // system but Windows).
    std::shared_ptr<WintunLoader> wintunLoader;
    // Builds every backend HTTP client (TLS verified; tests add the fake backend's CA).
    std::shared_ptr<HttpClientFactory> httpClientFactory;
    // The backend's three HTTPS origins in trial order ("https://host", no trailing slash).
    QStringList serviceDomains;
    // Host-name lookup through the system's resolver.
    std::shared_ptr<HostNameResolver> hostNameResolver;
    // The public DNS-over-HTTPS resolvers of the name-resolution fallback, in the order they
    // are asked; empty: no fallback (the real platform has publicDnsOverHttpsEndpoints()).
    QList<DnsOverHttpsEndpoint> dnsOverHttpsEndpoints;
    // The installed programs' files by Windows path, and the system's interface list.
    std::shared_ptr<FileLookup> files;
    std::shared_ptr<NetworkInterfaceList> networkInterfaces;
    // The Windows system folder (System32) as the system reports it, never from the
    // environment an elevated process inherits from its user; empty on other systems.
    QString systemFolder;
    // Exact reads of per-user registry values (Windows); null: they are read from reg.exe's
    // output through the command runner (the simulated host).
    std::shared_ptr<RegistryReader> registryReader;
    // Who runs under a process id (Windows; the simulated host in tests); null where the
    // system offers none, and then no recorded process is ever ended by its id.
    std::shared_ptr<ProcessIdentities> processIdentities;

    // The service domains to use: the three installed, else those of the build configuration.
    QStringList effectiveServiceDomains() const;

    // Installs the context for the process (and its clock as Clock::current()).
    static void install(PlatformContext context);
    // The installed context; the real platform's when nothing was installed, unless the real
    // platform was forbidden.
    static PlatformContext& current();
    static bool isInstalled();
    // From now on current() without an installed context stops the process with this message
    // instead of reaching the real system (test binaries, whose classes install their own).
    static void forbidRealPlatform(const char* message);

    // The real platform: Windows tools and folders (elsewhere the nearest equivalents).
    static PlatformContext makeReal();
    // The service domains of the build configuration (the real platform's serviceDomains).
    static QStringList configuredServiceDomains();
    // Cloudflare, Google and AliDNS, each named by its primary public address.
    static QList<DnsOverHttpsEndpoint> publicDnsOverHttpsEndpoints();
};
