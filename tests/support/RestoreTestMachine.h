#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class SimulatedWindows;
struct SimNetworkSnapshot;
class TestPlatform;

// The machine the restore tests play a client on: the engine over the stand-in engines, the
// three API domains answering the given addresses, a short China list, and settings of the
// user's own (a company proxy with a PAC address and a bypass list, IPv6 transition states and
// a prefix policy that are not Windows' defaults), which every undo must give back exactly.
class RestoreTestMachine
{
public:
    static void prepare(TestPlatform& platform, const QStringList& apiAddresses);
    // proxyEnable: "1" for the company proxy on, "0" for configured but off.
    static void setUsersOwnSettings(SimulatedWindows& host, const QString& proxyEnable, const QString& autoConfigUrlType);
    // Another VPN tool's engines: our engines' file names, run from that tool's own folder. No
    // start, restore, clean-up or exit of ours may end them.
    static QList<qint64> addAnotherProgramsEngines(SimulatedWindows& host);
    // What a new process of the client would not know: every state this process keeps beside
    // the folders and the machine (the ports this run switched the system proxy to and what
    // the probes found). A restart within a test calls it before the new client starts.
    static void forgetThisProcess();
    // Between tests: no journal of any run is left (every restore folder beside the journal's,
    // fresh names included), the machine store keeps no run or place, and the process is new.
    static void forgetEveryJournal(const TestPlatform& platform);
    // Where the client of the platform keeps its restore journal: as the engine was started
    // (EngineStandIns runs it elevated), in the folder only an elevated process can change.
    static QString journalPath(const TestPlatform& platform);
    // As a program of the user could while connected: leaves the journal half written. False
    // when it could not be read or written.
    static bool cutJournalShort(const QString& journalPath);
    // The kinds the journal holds besides the API routes, which stay by design; empty when none.
    static QString journalLeftovers(const QString& journalPath);
    // What differs from the machine before the connect (`now` and `before` without the API
    // routes): the network state, an engine of ours still running, another program's engine
    // (of `anotherProgramsEngines`) ended, the journal's leftovers (a China ranges file beside it
    // among them); empty when nothing does.
    static QString differences(const SimulatedWindows& host, const SimNetworkSnapshot& now, const SimNetworkSnapshot& before,
                               const QString& journalPath, const QList<qint64>& anotherProgramsEngines = {});
    // After a start whose journal gave no orders (the client could not prove it its own): what
    // differs among what the client proves its own without a journal (the user's proxy values,
    // the China routes via the physical gateway with metric 10 to the ranges the start's list
    // names (`shippedRanges`, "a.b.c.d/n", the coarse blocks too), the NRPT rules of ours, an
    // engine of ours still running), a route from before that is gone, an IPv6 binding the user
    // had off that is on, and another program's engine ended. Empty when nothing is.
    // After such a start: the machine's network as before again (routes to `keptHosts` as they
    // are), what the journal could not give back put back by hand, for the tests that follow.
    static void putBack(SimulatedWindows& host, const SimNetworkSnapshot& before, const QStringList& keptHosts);
    static QString provableLeftovers(const SimulatedWindows& host, const SimNetworkSnapshot& now,
                                     const SimNetworkSnapshot& before, const QStringList& shippedRanges,
                                     const QList<qint64>& anotherProgramsEngines = {});
};
