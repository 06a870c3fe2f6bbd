// The device edition: article lookup in the two edition lists, done once.
#include "ami.h"

#include "config.h"

#include <algorithm>
#include <memory>

// The vendor's article numbers of the editions, supplied with the model list.
#ifndef VARNO_BUS_ARTICLES
#define VARNO_BUS_ARTICLES "4600000000101", "4600000000102", "4600000000103"
#endif
#ifndef VARNO_COURIER_ARTICLES
#define VARNO_COURIER_ARTICLES "4600000000201", "4600000000202"
#endif

// Keeps one AmI for the whole process, which tells the register's edition. The first instance()
// call looks the article up in both lists; later calls return the same object and ignore their
// arguments, so the first one must bring the real article.
const std::vector<std::string> AmI::_busArticles = {VARNO_BUS_ARTICLES};
const std::vector<std::string> AmI::_courierArticles = {VARNO_COURIER_ARTICLES};
std::atomic<AmI*> AmI::_amI{nullptr};

namespace {
bool listed(const std::vector<std::string>& list, const std::string& article)
{
    return std::find(list.begin(), list.end(), article) != list.end();
}
} // namespace

// An article found in neither list leaves both bus and courier false.
AmI::AmI(const std::string& article, const Config& settings)
    : busAdminPassword(settings.EDITION_ADMIN_PASSWORD), courierAdminPassword(settings.EDITION_ADMIN_PASSWORD),
      bus(listed(_busArticles, article)), courier(listed(_courierArticles, article))
{
}

AmI* AmI::instance(const std::string& article, const Config* settings)
{
    AmI* current = _amI.load();
    if (current)
        return current;
    std::unique_ptr<Config> defaults;
    if (!settings) {
        // This Config is destroyed on return, so the AmI must not keep a reference to it.
        defaults.reset(new Config());
        settings = defaults.get();
    }
    AmI* made = new AmI(article, *settings);
    made->timeSynchronised.store(false);
    _amI.store(made);
    return made;
}

void AmI::releaseInstance()
{
    // The pointer is cleared before the delete, and a null one is harmless. Pointers handed out
    // earlier become invalid.
    delete _amI.exchange(nullptr);
}
