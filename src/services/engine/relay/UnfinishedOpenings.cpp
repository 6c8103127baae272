#include "services/engine/relay/UnfinishedOpenings.h"

#include <algorithm>

std::shared_ptr<UnfinishedOpenings::Opening> UnfinishedOpenings::admit(int worker, const Evict& evict)
{
    std::erase_if(_openings, [](const std::shared_ptr<Opening>& opening) { return opening->finished.load(); });
    while (!_openings.empty() && _openings.size() >= size_t(_limit)) {
        evict(_openings.front());
        _openings.pop_front();
    }
    auto opening = std::make_shared<Opening>();
    opening->worker = worker;
    _openings.push_back(opening);
    return opening;
}
