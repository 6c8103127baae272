// The route deletions the connection engine issues for leftover tunnel routes.
#include "support/SimulatedWindows.h"

namespace {
// route delete <destination> [mask <mask>] [<gateway>]: removes every route that matches all
// the given parts.
std::optional<CommandResult> routeDeleteCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (!args.is(0, "delete") || args.size() < 2)
        return std::nullopt;
    const QString destination = args.at(1);
    QString mask;
    QString gateway;
    int next = 2;
    if (args.is(next, "mask")) {
        mask = args.at(next + 1);
        next += 2;
    }
    if (next < args.size())
        gateway = args.at(next++);
    if (next < args.size())
        return std::nullopt; // metric/interface forms are not modelled here
    const qsizetype removed = host.routes().removeIf([&](const SimRoute& route) {
        return route.destination == destination && (mask.isEmpty() || route.mask == mask)
            && (gateway.isEmpty() || route.gateway == gateway);
    });
    if (removed == 0)
        return host.output(host.text("The route deletion failed: Element not found.\n",
                                     QString::fromUtf8("路由删除失败: 找不到元素。\n")),
                           1);
    return host.output(host.text(" OK!\n", QString::fromUtf8(" 操作完成!\n")));
}
} // namespace

QV_SIMULATED_COMMAND(route, routeDeleteCommand)
