// Paying agents: the agent-kind menu of the settings (the catalogue) and of
// the receipt (the receipt's agent), the agent lists and actions, and the
// entry of an agent's requisites. The catalogue is agentsDb.db, whose store
// binds every value; the default agent is CURRENT_AGENT, re-read before
// every use. The receipt's agent is currentAgent, kept equal to
// receipt.agent. Menu thread only.
#include "EncodeConvertor.h"
#include "agentsDB.h"
#include "bios.h"
#include "constants.h"
#include "goods.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "sqlWrapper.h"

#include <algorithm>

namespace {

// agentGetData's answer for a name that is taken. It must differ from KEY_ENTER and KEY_CANCEL, so
// that agentDataUpdate neither advances nor steps back but asks the same requisite again.
constexpr int kNameUsed = 245;
// The limit is per agent kind, not for the whole catalogue, because agentsMenu compares it with
// the list of one kind.
constexpr uint32_t kMostAgentsAdded = 50;
constexpr long long kResultUs = 3000000;

std::string numbered(size_t n, const std::string& caption) { return std::to_string(n) + ". " + caption; }

// Empty text passes as well, and agentGetData relies on that to let an empty supplier INN reach
// its own branch. The plain range comparison also works for CP866 bytes above 127, which may be
// negative as char.
bool allDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// How each requisite is typed.
struct RequisiteEntry {
    // This flag affects just the hint on the screen. The switch in agentGetData picks tel_num_get
    // by the attribute itself, so a new telephone requisite has to be added in both places.
    bool phone;
    uint16_t keypadMode;
    uint32_t maxLength;
    const char* statusBar;  // UTF-8; null clears the bar
};

// Returns false for an attribute without a case and leaves e untouched; agentGetData then gives
// -1. An attribute offered by getAvailableAttributes needs a case here, because the step-by-step
// entry moves on KEY_ENTER and KEY_CANCEL alone.
bool requisiteEntry(unsigned attr, RequisiteEntry& e)
{
    const uint16_t text = KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_LATIN | KEYPAD_MODE_DIGITS;
    switch (attr) {
    case Agent::ATTR_AGENT_NAME: e = {false, text, 256, "Назовите агента"}; return true;
    case Agent::ATTR_AGENT_TEL_NUM:
    case Agent::ATTR_BILLING_OPERATOR_TEL_NUM:
    case Agent::ATTR_PROVIDER_TEL_NUM:
    case Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM: e = {true, KEYPAD_MODE_DIGITS, 12, nullptr}; return true;
    case Agent::ATTR_PROVIDER_NAME: e = {false, text, 256, "Наименование поставщика"}; return true;
    case Agent::ATTR_PAYING_AGENT_OPERATION: e = {false, text, 24, "Операция платёжного агента"}; return true;
    case Agent::ATTR_TRANSFER_OPERATOR_NAME: e = {false, text, 64, "Наим. оператора перевода"}; return true;
    case Agent::ATTR_TRANSFER_OPERATOR_ADRESS: e = {false, text, 256, "Адр. оператора  перевода"}; return true;
    case Agent::ATTR_TRANSFER_OPERATOR_INN: e = {false, KEYPAD_MODE_DIGITS, 12, "ИНН оператора   перевода"}; return true;
    case Agent::ATTR_PROVIDER_INN: e = {false, KEYPAD_MODE_DIGITS, 12, "ИНН поставщика"}; return true;
    default: return false;
    }
}

}  // namespace

// Serves both menus with one loop: the current tree item decides the mode, then the kinds are
// counted, sorted and shown. In the settings a chosen kind opens agentsMenu and the loop goes on;
// for a receipt it opens applyAgent, and KEY_ENTER from there ends the menu.
void Menu::agentsDataWrapper()
{
    if (!agentsDb || !sqlWrapper || !lcd) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    const Positions* list = goods ? goods->positions.get() : nullptr;
    // Without a link the shift query fails anyway: the guard is skipped.
    if (rus && rus->isFnConnected() && rus->getFSshiftParam() && rus->isShiftOpen_get() && list &&
        list->isAgentExists()) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Выбран"), CP866_TEXT("пл. агент"), CP866_TEXT("для"),
                                 CP866_TEXT("позиции")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    // The mode is settled once, before the loop, so a later change of the current item does not
    // switch a menu that is already open.
    bool settingsMode;
    {
        // The lock covers reading the two trees and is released before any menu waits for a key.
        std::lock_guard<std::recursive_mutex> lock(treeMutex);
        settingsMode = mainTree.current && mainTree.current->id == 135;
        if (!settingsMode && !(specPayTree.current && specPayTree.current->id == 234)) {
            logERR_c(0, "%s no agent item is current!", __PRETTY_FUNCTION__);
            return;
        }
    }
    // Declared outside the loop so that the cursor stays on the chosen kind after agentsMenu
    // returns, unless a marked kind moves it.
    unsigned cursor = 1;
    for (;;) {
        // With 1 the call loads the masked fields into config; with 0, as in agentMenu, it stores
        // them.
        sqlWrapper->updateOptimized(1, ::SETTINGS_AGENTS_MASK, &config);
        std::vector<AgentGroup> kinds;
        Agent::getAgentGroups(config.AGENT_MASK, kinds);
        std::vector<std::pair<AgentGroup, uint32_t>> groups;
        for (const AgentGroup& g : kinds)
            groups.emplace_back(g, agentsDb->getAgentsByTypeCnt(g.first));
        // Kinds with the most agents come first, and the stable sort keeps the order of
        // getAgentGroups among equals: counts 0, 3, 1, 3 become 3, 3, 1, 0, with the two threes in
        // their former order.
        std::stable_sort(groups.begin(), groups.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // A receipt can take just an agent that exists, so empty kinds are dropped. The settings
        // keep them, since that is where the first agent of a kind is added.
        if (!settingsMode)
            groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& g) { return g.second == 0; }),
                         groups.end());
        if (groups.empty()) {
            logWARN_c(0, "%s agent groups dont found!", __PRETTY_FUNCTION__);
            return;
        }
        Agent defaultAgent;
        const bool hasDefault = isDefaultAgentSet(defaultAgent);
        // The settings mark the kind of the default agent, a receipt the kind of its own agent.
        // WITHOUT_AGENT means that no item is marked.
        const Agent::AGENT_TYPE marked = settingsMode ? (hasDefault ? defaultAgent.getAgentType() : Agent::WITHOUT_AGENT)
                                                      : currentAgent.getAgentType();
        std::vector<Lcd::item_selection> items;
        for (size_t i = 0; i < groups.size(); ++i) {
            Lcd::item_selection item(numbered(i + 1, groups[i].first.second), 0);
            if (groups[i].second != 0)
                item.subscript = CP866_TEXT("Всего: ") + std::to_string(groups[i].second);
            if (marked != Agent::WITHOUT_AGENT && groups[i].first.first == marked) {
                item.selected = 1;
                cursor = static_cast<unsigned>(i + 1);
            }
            items.push_back(item);
        }
        // The cursor counts from 1 and is changed by the menu, hence the range check before it
        // becomes an index.
        if (radio_button_cursor(CP866_TEXT("Данные агента"), items, cursor, true) != KEY_ENTER || cursor < 1 ||
            cursor > groups.size())
            return;
        const AgentGroup chosen = groups[cursor - 1].first;
        if (settingsMode)
            agentsMenu(chosen);
        else if (applyAgent(chosen) == KEY_ENTER)
            return;
    }
}

// Puts an agent of this kind on the receipt or takes the present one off. KEY_ENTER means that the
// receipt's agent was set or removed; 0 means that nothing changed, and the caller shows the kinds
// again.
int Menu::applyAgent(const AgentGroup& group)
{
    logDBG_c(0, CP866_TEXT("%s\t%s выбран"), __PRETTY_FUNCTION__, group.second.c_str());
    if (!agentsDb) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return 0;
    }
    loader(true);
    // Read once, before the loop, because nothing in this menu alters the catalogue.
    const std::vector<Agent> agents = agentsDb->getAgents(group.first);
    loader(false);
    unsigned cursor = 1;
    for (;;) {
        logDBG_c(0, "%s update agents menu ...", __PRETTY_FUNCTION__);
        // The removal item appears when the receipt's agent is of this kind. It takes number 1 and
        // moves the agents down by one, which the index calculation below has to undo.
        const bool removal = currentAgent.getAgentType() == group.first;
        std::vector<Lcd::item_selection> items;
        if (removal)
            items.emplace_back(numbered(1, CP866_TEXT("Удалить данные")), 0);
        for (const Agent& a : agents) {
            items.emplace_back(numbered(items.size() + 1, a.get(Agent::ATTR_AGENT_NAME)), 0);
            if (a.getId() == currentAgent.getId()) {
                items.back().selected = 1;
                cursor = static_cast<unsigned>(items.size());
            }
        }
        if (radio_button_cursor(group.second, items, cursor, true) != KEY_ENTER || cursor < 1 ||
            cursor > items.size())
            return 0;
        if (removal && cursor == 1) {
            // Copied before clear() wipes the agent, because the closing message still shows the
            // name.
            const std::string name = currentAgent.get(Agent::ATTR_AGENT_NAME);
            lcd->lcd_draw_info_mess({CP866_TEXT("Удалить"), CP866_TEXT("данные"), name, CP866_TEXT("из чека?")},
                                    NOTIFICATION_WARNING, "");
            // A refusal goes back to the list with the receipt's agent untouched.
            if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
                continue;
            currentAgent.clear();
            receipt.agent = currentAgent;
            lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), name, CP866_TEXT("удалены")}, NOTIFICATION_OK, "");
            wait(KEY_ENTER, KEY_CANCEL, kResultUs);
            return KEY_ENTER;
        }
        // With the removal item shown, cursor 3 gives 3 - 1 - 1 = 1, the second agent; without it,
        // cursor 3 gives index 2.
        const Agent& chosen = agents[cursor - 1 - (removal ? 1 : 0)];
        currentAgent = chosen;
        receipt.agent = chosen;
        lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), chosen.get(Agent::ATTR_AGENT_NAME),
                                 CP866_TEXT("добавлены")},
                                NOTIFICATION_OK, "");
        wait(KEY_ENTER, KEY_CANCEL, kResultUs);
        return KEY_ENTER;
    }
}

// Asks for one requisite and puts it into the agent in memory; saving to the catalogue is left to
// the caller. KEY_ENTER means stored, or erased for an empty supplier INN. Other results are -1
// for an unknown attribute, 0 when the agent refuses the value, kNameUsed, or the key that ended
// the entry.
int Menu::agentGetData(unsigned attr, Agent& agent, const std::pair<unsigned, unsigned>& step)
{
    RequisiteEntry e;
    if (!requisiteEntry(attr, e))
        return -1;
    const auto a = static_cast<Agent::AGENT_ATTRIBUTES>(attr);
    std::string prefix;
    // Step {2, 5} gives the prefix "Шаг 2/5-", while {0, 0}, passed when a single requisite is
    // edited, gives none.
    if (step.first != 0 && step.second != 0)
        prefix = toCp866("Шаг ") + std::to_string(step.first) + "/" + std::to_string(step.second) + "-";
    lcd->updateStatusBar("");
    // A reference to the shared member, not a copy: the typed text comes back in
    // correctionData.value, where the branches below pick it up.
    CorrectionData& d = correctionData;
    d.caption = prefix + Agent::getRequisiteName(a) + ":";
    d.keypadMode = e.keypadMode;
    d.maxLength = e.maxLength;
    d.value = agent.get(a);
    if (e.statusBar)
        lcd->updateStatusBar(toCp866(e.statusBar));
    if (e.phone)
        d.screen.lb_bottom_center_1 = CP866_TEXT("Введите и нажмите \"Ввод\"");
    // The text goes in whole characters and never past the kind's limit.
    const auto fieldLimit = [&] {
        // The limit depends on the agent's kind, so it is looked up in that kind's table; an
        // attribute the table lacks gives 0.
        const Agent::Fields& f = Agent::switchAgentAvaliableFields(agent.getAgentType());
        const auto it = f.find(a);
        return it == f.end() ? size_t(0) : static_cast<size_t>(it->second);
    };
    // Turns the outcome of set() into a key code, so that a refused value is not taken for a
    // completed entry.
    const auto store = [&](const std::string& text) {
        return agent.set(a, cutToCharacters(text, e.maxLength, fieldLimit())) ? KEY_ENTER : 0;
    };
    int result;
    switch (attr) {
    case Agent::ATTR_AGENT_TEL_NUM:
    case Agent::ATTR_BILLING_OPERATOR_TEL_NUM:
    case Agent::ATTR_PROVIDER_TEL_NUM:
    case Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM:
        result = tel_num_get(d);
        if (result == KEY_ENTER)
            result = store(d.value);
        break;
    case Agent::ATTR_AGENT_NAME:
        result = getDataPro(d, false);
        if (result != KEY_ENTER)
            break;
        // An unchanged name skips the check, since on editing the agent's own record would count
        // as a clash. Uniqueness is asked within the agent's kind.
        if (d.value != agent.get(a) && agentsDb && !agentsDb->isUnique(agent.getAgentType(), d.value)) {
            logWARN_c(0, "%s this agent name is already used!", __PRETTY_FUNCTION__);
            lcd->lcd_draw_info_mess({CP866_TEXT("Данное"), CP866_TEXT("наименование"), CP866_TEXT("уже"),
                                     CP866_TEXT("используется")},
                                    NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, kResultUs);
            result = kNameUsed;
            break;
        }
        result = store(d.value);
        break;
    case Agent::ATTR_TRANSFER_OPERATOR_INN:
    case Agent::ATTR_PROVIDER_INN: {
        const bool emptyAllowed = attr == Agent::ATTR_PROVIDER_INN;
        // Repeats until the entry is cancelled or acceptable: 9 digits are asked for again, 10 to
        // 12 are stored, the upper bound being maxLength.
        for (;;) {
            result = getDataPro(d, emptyAllowed);
            if (result == KEY_CANCEL)
                break;
            if (result != KEY_ENTER || !allDigits(d.value))
                continue;
            // Enter on an empty field removes the requisite instead of storing an empty one. The
            // result stays KEY_ENTER, so the caller goes on as after any other entry.
            if (emptyAllowed && d.value.empty()) {
                if (agent.isExist(a))
                    agent.erase(a);
                break;
            }
            if (d.value.size() >= 10) {
                result = store(d.value);
                break;
            }
        }
        break;
    }
    default:
        result = getDataPro(d, false);
        if (result == KEY_ENTER)
            result = store(d.value);
        break;
    }
    // The branches leave by break rather than return so that the bar is cleared here whatever the
    // outcome.
    lcd->updateStatusBar("");
    return result;
}

// Walks through the requisites of the agent's kind on a copy. The caller's agent is replaced after
// the last step, so cancelling at the first step returns 0 and leaves it as it was.
int Menu::agentDataUpdate(Agent& agent)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    Agent copy = agent;
    std::vector<Agent::AGENT_ATTRIBUTES> attrs;
    copy.getAvailableAttributes(attrs);
    if (attrs.empty())
        return 0;
    const unsigned n = static_cast<unsigned>(attrs.size());
    for (unsigned i = 0; i < n;) {
        // Steps are counted from 1 for display; a zero would suppress the prefix.
        const int key = agentGetData(attrs[i], copy, {i + 1, n});
        // Enter advances and Cancel goes one step back: with three requisites, Enter, Enter,
        // Cancel leads to step 2/3, where the value kept in the copy is offered again. Any other
        // result repeats the current step.
        if (key == KEY_ENTER) {
            ++i;
        } else if (key == KEY_CANCEL) {
            if (i == 0)
                return 0;
            --i;
        }
    }
    agent = copy;
    return KEY_ENTER;
}

// Lists the catalogue agents of one kind, with adding as the first item. The list is read anew on
// each pass, so what agentMenu or an addition changed is visible on return.
void Menu::agentsMenu(const AgentGroup& group)
{
    logDBG_c(0, CP866_TEXT("%s\t%s выбран"), __PRETTY_FUNCTION__, group.second.c_str());
    if (!agentsDb || !sqlWrapper) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    unsigned cursor = 1;
    for (;;) {
        logDBG_c(0, "%s update agents menu ...", __PRETTY_FUNCTION__);
        loader(true);
        std::vector<Agent> agents = agentsDb->getAgents(group.first);
        loader(false);
        // At the limit the adding item disappears and the agents are numbered from 1, so the index
        // below depends on this flag.
        const bool canAdd = agents.size() < kMostAgentsAdded;
        std::vector<Lcd::item_selection> items;
        if (canAdd)
            items.emplace_back(numbered(1, CP866_TEXT("Добавить")), 0);
        // Loaded on each pass because agentMenu and deleteAgent may have changed the default since
        // the list was last drawn.
        sqlWrapper->updateOptimized(1, ::CURRENT_AGENT, &config);
        for (const Agent& a : agents) {
            items.emplace_back(numbered(items.size() + 1, a.get(Agent::ATTR_AGENT_NAME)), 0);
            if (a.getId() == config.CURRENT_AGENT) {
                items.back().selected = 1;
                cursor = static_cast<unsigned>(items.size());
            }
        }
        if (radio_button_cursor(group.second, items, cursor, true) != KEY_ENTER || cursor < 1 ||
            cursor > items.size())
            return;
        if (canAdd && cursor == 1) {
            logDBG_c(0, "%s creating agent ...", __PRETTY_FUNCTION__);
            Agent agent(group.first);
            // Nothing has been written to the catalogue yet, so a cancelled entry just reopens the
            // list.
            if (agentDataUpdate(agent) != KEY_ENTER)
                continue;
            if (agentsDb->add(agent))
                lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("успешно"),
                                         CP866_TEXT("сохранены")},
                                        NOTIFICATION_OK, "");
            else
                lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("не"),
                                         CP866_TEXT("сохранены")},
                                        NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, kResultUs);
            continue;
        }
        // With the adding item, cursor 2 opens agents[0]; without it, agents[1]. The element is
        // passed by reference and edited in place, then read again from the catalogue on the next
        // pass.
        agentMenu(agents[cursor - 1 - (canAdd ? 1 : 0)]);
    }
}

// The card of one agent: item 1 switches its use as the default, item 2 deletes it, the rest edit
// its requisites. It closes when the menu is left or the agent has been deleted.
void Menu::agentMenu(Agent& agent)
{
    logDBG_c(0, CP866_TEXT("%s\t%s выбран"), __PRETTY_FUNCTION__, agent.getAgentName().c_str());
    if (!agentsDb || !sqlWrapper) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    std::vector<Agent::AGENT_ATTRIBUTES> attrs;
    agent.getAvailableAttributes(attrs);
    unsigned cursor = 1;
    for (;;) {
        logDBG_c(0, "%s update agent menu ...", __PRETTY_FUNCTION__);
        sqlWrapper->updateOptimized(1, ::CURRENT_AGENT, &config);
        // Worked out on each pass, because item 1 toggles it and its caption has to follow.
        const bool isDefault = agent.getId() == config.CURRENT_AGENT;
        std::vector<Lcd::item_selection> items;
        items.emplace_back(numbered(1, isDefault ? CP866_TEXT("Не использовать") : CP866_TEXT("Выбрать для чеков")), 0);
        items.emplace_back(numbered(2, CP866_TEXT("Удалить")), 0);
        for (Agent::AGENT_ATTRIBUTES a : attrs)
            items.emplace_back(numbered(items.size() + 1, Agent::getRequisiteName(a)), 0);
        if (radio_button_cursor(agent.get(Agent::ATTR_AGENT_NAME), items, cursor, false) != KEY_ENTER ||
            cursor < 1 || cursor > items.size())
            return;
        if (cursor == 1) {
            if (isDefault) {
                config.CURRENT_AGENT = Agent::INVALID_ID;
                lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("не используются"),
                                         CP866_TEXT("для чеков")},
                                        NOTIFICATION_OK, "");
                currentAgent.clear();
            } else {
                config.CURRENT_AGENT = agent.getId();
                lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("используются"),
                                         CP866_TEXT("для чеков")},
                                        NOTIFICATION_OK, "");
                currentAgent = agent;
            }
            // The choice of default reaches the receipt too: currentAgent was set or cleared
            // above, and this copy keeps both equal.
            receipt.agent = currentAgent;
            sqlWrapper->updateOptimized(0, ::CURRENT_AGENT, &config);
            wait(KEY_ENTER, KEY_CANCEL, kResultUs);
            continue;
        }
        if (cursor == 2) {
            // Nonzero means that the record is gone, so its card must not be shown again; on 0 the
            // card stays open.
            if (deleteAgent(agent) != 0)
                return;
            continue;
        }
        // Two fixed items stand before the requisites: cursor 3 is attrs[0], cursor 5 is attrs[2].
        const Agent::AGENT_ATTRIBUTES a = attrs[cursor - 3];
        logDBG_c(0, "%s editing agent attribute %s ...", __PRETTY_FUNCTION__, Agent::getRequisiteName(a).c_str());
        if (agentGetData(a, agent, {0, 0}) != KEY_ENTER)
            continue;
        if (agentsDb->update(agent))
            lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("успешно"),
                                     CP866_TEXT("сохранены")},
                                    NOTIFICATION_OK, "");
        else
            lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("не"),
                                     CP866_TEXT("сохранены")},
                                    NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, kResultUs);
    }
}

// Asks for confirmation and deletes the catalogue record. Returns 1 when the record was deleted
// and 0 on refusal, failure or a missing store.
int Menu::deleteAgent(Agent& agent)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    if (!agentsDb || !sqlWrapper) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return 0;
    }
    lcd->lcd_draw_info_mess({CP866_TEXT("Удалить"), CP866_TEXT("поставщика"), agent.getAgentName()},
                            NOTIFICATION_WARNING, "");
    if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
        return 0;
    // The record goes first and the default is cleared after it, so a failed deletion leaves the
    // default agent as it was.
    const bool deleted = agentsDb->deleteAgent(agent.getId());
    if (!deleted) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("не удалены")},
                                NOTIFICATION_WARNING, "");
    } else {
        // The stored default is loaded before the comparison, and it is written back just when it
        // pointed to the deleted agent.
        sqlWrapper->updateOptimized(1, ::CURRENT_AGENT, &config);
        if (config.CURRENT_AGENT == agent.getId()) {
            config.CURRENT_AGENT = Agent::INVALID_ID;
            sqlWrapper->updateOptimized(0, ::CURRENT_AGENT, &config);
        }
        lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("поставщика"), CP866_TEXT("удалены")},
                                NOTIFICATION_OK, "");
    }
    wait(KEY_ENTER, KEY_CANCEL, kResultUs);
    return deleted ? 1 : 0;
}
