// Paying agents through their screens into a real agentsDb.db and
// configuration database: the agent-kind menu in both modes, the choice of
// the receipt's agent, the walk and the single edits of requisites, the
// agent lists with the default agent, and deletion. Keys through the keyboard
// stand-in; lists read back with their marks and subscripts.
#include "support/sqlite_rows.h"
#include "test_lcd_fixture.h"
#include "test_sale_extras_fixture.h"
#include "text_files.h"
#include "agentsDB.h"
#include "sqlWrapper.h"

namespace {

// The agents and their database rows hold CP866 text, while this source and the screen events are
// UTF-8.
std::string Cp(const char* utf8) { return toCp866(utf8); }
// Lists as "LIST:>1. text{subscript}*" and notifications as ScreenLines has them.
std::vector<std::string> Screens(const std::vector<std::string>& events)
{
    using nlohmann::json;
    std::vector<std::string> out;
    for (const std::string& e : events) {
        // With exceptions off, a malformed event becomes a discarded value and is skipped instead
        // of ending the test.
        const json j = json::parse(e, nullptr, false);
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData"))
            continue;
        const json& lcd = j["data"]["lcdData"];
        if (lcd.contains("listScreen")) {
            const json& list = lcd["listScreen"];
            std::string text = "LIST:";
            // Counts from 1, as the cursor position in the event does. The separator is added
            // before the count goes up, so the first item gets none.
            int row = 0;
            for (const json& item : list.at("items")) {
                text += row ? "|" : "";
                if (++row == list.at("curPos").get<int>())
                    text += ">";
                text += item.at("text").get<std::string>();
                // The subscript is optional and defaults to empty. The text, image and cursor are
                // read with at(), so an event without them throws.
                const std::string sub = item.value("subscript", "");
                if (!sub.empty())
                    text += "{" + sub + "}";
                if (item.at("imageId").get<std::string>() == "CHECK_MARK")
                    text += "*";
            }
            out.push_back(text);
        } else {
            // An event without a list is left to ScreenLines, and whatever lines it yields are
            // appended in order.
            const std::vector<std::string> n = ScreenLines({e});
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    return out;
}

// The captions of the input dialogs in the order they were run, with the
// value each run showed first.
std::vector<std::string> Dialogs(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    std::string last;
    for (const std::string& e : events) {
        const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
        if (j.is_discarded() || !j["data"].contains("lcdData") || !j["data"]["lcdData"].contains("inputScreen"))
            continue;
        const nlohmann::json& s = j["data"]["lcdData"]["inputScreen"];
        const std::string caption = s.contains("topLabel") ? s["topLabel"].value("left", "") : "";
        // A dialog is sent again as its value changes, with the same caption. Only the first event
        // of such a run is kept, which gives the value shown at the start; the same caption after
        // a different one counts as a new run.
        if (caption != last)
            out.push_back(caption + "=" + s.value("inputValue", ""));
        last = caption;
    }
    return out;
}

}  // namespace

// Fixture for the agent screens. makeWithTrees has to come first, since the mode helpers look up
// items in the trees it creates. A test then sets the mask, stores agents, picks a mode and runs
// the menu with wrapper(), and reads the result with screens().
class AgentsTest : public SaleExtrasTest {
protected:
    Menu& makeWithTrees()
    {
        Menu& m = make();
        m.menu_tree_create();
        return m;
    }
    // The agent-kind menu of the settings (item 135) or of the receipt (234).
    void settingsMode()
    {
        // The menu tells its mode from the current item of the trees, so setting that item
        // replaces walking there by keys.
        menu->mainTree.current = menu->mainTree.root->FindItmById(135);
        // A failed ASSERT returns from this helper only, not from the test that called it.
        ASSERT_NE(nullptr, menu->mainTree.current);
    }
    void receiptMode()
    {
        // The main tree goes back to its root, because an earlier settingsMode may have left it on
        // item 135 and the menu would still take that mode.
        menu->mainTree.current = menu->mainTree.root;
        menu->specPayTree.current = menu->specPayTree.root->FindItmById(234);
        ASSERT_NE(nullptr, menu->specPayTree.current);
    }
    void setMask(uint8_t mask)
    {
        // The mask goes through the working record into the database. Clearing the record
        // afterwards proves that the menu takes the mask from the store.
        menu->config.AGENT_MASK = mask;
        ASSERT_EQ(0, menu->sqlWrapper->updateOptimized(0, ::AGENT_MASK, &menu->config));
        menu->config.AGENT_MASK = 0;  // the menu reads it again
    }
    int32_t storedCurrentAgent()
    {
        // A separate database object and an empty record are used, so the value returned is the
        // stored one and not the one the menu has in memory.
        sqlWrapper db;
        auto c = std::make_unique<Config>();
        db.updateOptimized(1, ::CURRENT_AGENT, c.get());
        return c->CURRENT_AGENT;
    }
    void setCurrentAgent(int32_t id)
    {
        // Both the working record and the database get the number, so the menu sees the same
        // default whichever of them it consults.
        menu->config.CURRENT_AGENT = id;
        ASSERT_EQ(0, menu->sqlWrapper->updateOptimized(0, ::CURRENT_AGENT, &menu->config));
    }
    // A stored agent of the kind with every requisite of its kind filled.
    Agent addAgent(Agent::AGENT_TYPE kind, const std::string& name)
    {
        Agent a(kind);
        std::vector<Agent::AGENT_ATTRIBUTES> attrs;
        // The kind decides which requisites exist, so the loop fills just those and the helper
        // serves all kinds.
        a.getAvailableAttributes(attrs);
        for (Agent::AGENT_ATTRIBUTES attr : attrs) {
            switch (attr) {
            case Agent::ATTR_AGENT_NAME: a.set(attr, name); break;
            case Agent::ATTR_AGENT_TEL_NUM:
            case Agent::ATTR_BILLING_OPERATOR_TEL_NUM:
            case Agent::ATTR_PROVIDER_TEL_NUM:
            // The last digit follows the attribute: attribute 3 gets +79160000003. Telephones
            // stored in each other's place are therefore noticed.
            case Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM: a.set(attr, "+7916000000" + std::to_string(attr % 10)); break;
            case Agent::ATTR_TRANSFER_OPERATOR_INN:
            case Agent::ATTR_PROVIDER_INN: a.set(attr, "7707083893"); break;
            // The remaining texts carry the attribute's number too, such as "R5" for the supplier
            // name.
            default: a.set(attr, "R" + std::to_string(attr)); break;
            }
        }
        EXPECT_TRUE(menu->agentsDb->add(a));
        // The stored copy is returned because it has the id that the later comparisons need. It is
        // found by name, so names must be unique within a kind.
        for (const Agent& stored : menu->agentsDb->getAgents(kind))
            if (stored.get(Agent::ATTR_AGENT_NAME) == name)
                return stored;
        ADD_FAILURE() << "not stored";
        return a;
    }
    std::string agentsDb() const { return LcdRoot().at("/Varno/agentsDb.db"); }
    void wrapper(const std::string& keys)
    {
        // In a key string digits are typed as they are, E is Enter, C the exit key, D delete and v
        // the down arrow. The keys are queued first and must lead the whole way out, since the
        // call returns only when the menu is left.
        pressKeys(keys);
        withClock([&] {
            menu->agentsDataWrapper();
            return 0;
        });
    }
    // Reading takes the events away, so each call gives only what was shown since the previous
    // one.
    std::vector<std::string> screens() { return Screens(events()); }
};

TEST_F(AgentsTest, NoPermittedKindReturnsAtOnce)
{
    makeWithTrees();
    setMask(0);
    // Drops what was shown while the menu was being made, so an empty result below means that the
    // agent menu itself drew nothing.
    events();
    settingsMode();
    // No key is queued, so the menu has to return without waiting for one.
    wrapper("");
    receiptMode();
    wrapper("");
    EXPECT_TRUE(screens().empty());
    EXPECT_TRUE(logged("agent groups dont found!"));
    // Bit 128 names no kind.
    setMask(128);
    settingsMode();
    wrapper("");
    EXPECT_TRUE(screens().empty());
}

TEST_F(AgentsTest, KindsOrderedByTheirCountsWithTheStableTieOrder)
{
    makeWithTrees();
    // The mask is 4 | 16. Both kinds are permitted, and neither has an agent yet.
    setMask(Agent::PAYING_AGENT | Agent::ATTORNEY_AGENT);
    events();
    settingsMode();
    wrapper("C");
    // The settings offer permitted kinds even without agents, as this is where agents are added. A
    // count of zero is not shown.
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Пл. Агент|2. Поверенный"}), screens());
    receiptMode();
    // For a receipt there is nothing to choose yet, so no list appears and no key is needed.
    wrapper("");
    EXPECT_TRUE(screens().empty());

    addAgent(Agent::PAYING_AGENT, "P1");
    // Three against one puts kind 16 before kind 4, although its value is larger.
    for (const char* n : {"A1", "A2", "A3"})
        addAgent(Agent::ATTORNEY_AGENT, n);
    settingsMode();
    wrapper("C");
    receiptMode();
    wrapper("C");
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Поверенный{Всего: 3}|2. Пл. Агент{Всего: 1}",
                                        "LIST:>1. Поверенный{Всего: 3}|2. Пл. Агент{Всего: 1}"}),
              screens());
    // Two each: the order of the kinds' values.
    addAgent(Agent::PAYING_AGENT, "P2");
    // One of the three is deleted, which leaves two in each kind. On equal counts kind 4 comes
    // before kind 16 again.
    ASSERT_TRUE(menu->agentsDb->deleteAgent(menu->agentsDb->getAgents(Agent::ATTORNEY_AGENT).back().getId()));
    settingsMode();
    wrapper("C");
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Пл. Агент{Всего: 2}|2. Поверенный{Всего: 2}"}), screens());
    // A kind outside the mask is never offered.
    addAgent(Agent::COMMISION_AGENT, "K1");
    receiptMode();
    wrapper("C");
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Пл. Агент{Всего: 2}|2. Поверенный{Всего: 2}"}), screens());
}

TEST_F(AgentsTest, TheReceiptsAgentChosenReplacedAndRemoved)
{
    Menu& m = makeWithTrees();
    setMask(Agent::PAYING_AGENT | Agent::ATTORNEY_AGENT);
    // Kind 4 has two agents and kind 16 one, so the order of the kinds stays the same through the
    // whole test.
    const Agent p1 = addAgent(Agent::PAYING_AGENT, "P1");
    const Agent p2 = addAgent(Agent::PAYING_AGENT, "P2");
    const Agent a1 = addAgent(Agent::ATTORNEY_AGENT, "A1");
    receiptMode();
    events();
    // Kind 4 (entry 1), its agent 2.
    wrapper("12E");
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Пл. Агент{Всего: 2}|2. Поверенный{Всего: 1}", "LIST:>1. P1|2. P2",
                                        "NOTIFICATION_OK:Данные|поставщика|P2|добавлены"}),
              screens());
    EXPECT_EQ(p2.getId(), m.currentAgent.getId());
    // The menu's current agent and the receipt's own copy are set together; the two must name the
    // same agent.
    EXPECT_EQ(p2.getId(), m.receipt.agent.getId());
    // The helper gave attribute 3 a telephone ending in 3, so the receipt has a full copy of the
    // requisites and not just the id.
    EXPECT_EQ("+79160000003", m.receipt.agent.get(Agent::ATTR_BILLING_OPERATOR_TEL_NUM));
    // Opened again: kind 4 marked, its list with the removal entry first;
    // kind 16's agent replaces the receipt's.
    wrapper("C");
    // Entry 2 is kind 16 and entry 1 its only agent. No removal entry stands before it, because
    // the receipt's agent is still of kind 4.
    wrapper("21E");
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Пл. Агент{Всего: 2}*|2. Поверенный{Всего: 1}",
                                        "LIST:>1. Пл. Агент{Всего: 2}*|2. Поверенный{Всего: 1}", "LIST:>1. A1",
                                        "NOTIFICATION_OK:Данные|поставщика|A1|добавлены"}),
              screens());
    EXPECT_EQ(a1.getId(), m.receipt.agent.getId());
    EXPECT_EQ(Agent::ATTORNEY_AGENT, m.currentAgent.getAgentType());
    // Kind 16 marked now; kind 4's list has no removal entry.
    wrapper("1CC");
    EXPECT_EQ((std::vector<std::string>{"LIST:1. Пл. Агент{Всего: 2}|>2. Поверенный{Всего: 1}*",
                                        "LIST:>1. P1|2. P2", "LIST:1. Пл. Агент{Всего: 2}|>2. Поверенный{Всего: 1}*"}),
              screens());
    // Removal: the exit key at the question shows the list again; Enter removes.
    wrapper("21C1E");
    // The keys 2, 1, exit, 1, Enter give six screens: the kinds, the list, the question, the list
    // again, the question again and the confirmation. The cursor starts on A1, not on the removal
    // entry.
    EXPECT_EQ((std::vector<std::string>{"LIST:1. Пл. Агент{Всего: 2}|>2. Поверенный{Всего: 1}*",
                                        "LIST:1. Удалить данные|>2. A1*", "NOTIFICATION_WARNING:Удалить|данные|A1|из чека?",
                                        "LIST:1. Удалить данные|>2. A1*", "NOTIFICATION_WARNING:Удалить|данные|A1|из чека?",
                                        "NOTIFICATION_OK:Данные|A1|удалены"}),
              screens());
    // Removal resets both copies to the no-agent kind, and the receipt's id becomes the invalid
    // one.
    EXPECT_EQ(Agent::WITHOUT_AGENT, m.receipt.agent.getAgentType());
    EXPECT_EQ(Agent::INVALID_ID, m.receipt.agent.getId());
    EXPECT_EQ(Agent::WITHOUT_AGENT, m.currentAgent.getAgentType());
    (void)p1;
}

TEST_F(AgentsTest, WalksOfANewAgentStepByStep)
{
    Menu& m = makeWithTrees();
    // The total in each caption is the number of requisites of the kind: 6, 10 and 4. Their order
    // differs too, so the captions are listed in full.
    struct Case {
        Agent::AGENT_TYPE kind;
        std::vector<std::string> captions;
    } cases[] = {
        {Agent::PAYING_AGENT,
         {"Шаг 1/6-Название:", "Шаг 2/6-Телефон платёжного агента:", "Шаг 3/6-Тел. оп. по приёму платежей:",
          "Шаг 4/6-Телефон поставщика:", "Шаг 5/6-Наименование поставщика:", "Шаг 6/6-ИНН поставщика:"}},
        {Agent::BANK_PAYING_AGENT,
         {"Шаг 1/10-Название:", "Шаг 2/10-Телефон платёжного агента:", "Шаг 3/10-Телефон поставщика:",
          "Шаг 4/10-Наименование поставщика:", "Шаг 5/10-Телефон оператора перевода:",
          "Шаг 6/10-Операция платёжного агента:", "Шаг 7/10-Наим. оператора перевода:",
          "Шаг 8/10-Адр. оператора  перевода:", "Шаг 9/10-ИНН оператора перевода:", "Шаг 10/10-ИНН поставщика:"}},
        {Agent::COMMISION_AGENT,
         {"Шаг 1/4-Название:", "Шаг 2/4-Телефон поставщика:", "Шаг 3/4-Наименование поставщика:",
          "Шаг 4/4-ИНН поставщика:"}},
    };
    for (const Case& c : cases) {
        Agent a(c.kind);
        std::string keys;
        // The keys are derived from the captions. Telephones are matched first and the two INN
        // captions next; the rest take a text.
        for (const std::string& caption : c.captions) {
            if (caption.find("Телефон") != std::string::npos || caption.find("Тел. ") != std::string::npos)
                keys += "9161234567E";
            else if (caption.find("ИНН оператора") != std::string::npos)
                keys += "7707083893E";
            else if (caption.find("ИНН поставщика") != std::string::npos)
                keys += "E";  // empty: no supplier INN
            else
                keys += "8E";  // the keypad's first letter, "А"
        }
        // Clears earlier events, so that the captions collected below belong to this walk alone.
        events();
        pressKeys(keys);
        EXPECT_EQ(KEY_ENTER, withClock([&] { return m.agentDataUpdate(a); }));
        std::vector<std::string> got;
        for (const std::string& d : Dialogs(events()))
            got.push_back(d.substr(0, d.find('=')));
        EXPECT_EQ(c.captions, got) << c.kind;
        EXPECT_EQ(Cp("А"), a.get(Agent::ATTR_AGENT_NAME));
        // Ten digits were typed; the dialog supplies the +7 in front.
        EXPECT_EQ("+79161234567", a.get(Agent::ATTR_PROVIDER_TEL_NUM));
        // An INN left empty is absent from the agent, not stored as an empty string.
        EXPECT_FALSE(a.isExist(Agent::ATTR_PROVIDER_INN));
        EXPECT_TRUE(m.agentsDb->add(a));
    }
    // The walk alone does not store the agent; add() did. Reading the row shows that the three
    // telephones of kind 4 went into their own columns.
    EXPECT_EQ(Cp("А") + "|4|+79161234567|+79161234567|+79161234567|" + Cp("А") + "\n",
              SqliteRows(agentsDb(), "SELECT AGENT_NAME, AGENT_TYPE, AGENT_TEL_NUM, BILLING_OPERATOR_TEL_NUM, "
                                     "PROVIDER_TEL_NUM, PROVIDER_NAME FROM AGENTS_DATA WHERE AGENT_TYPE = 4;"));
}

TEST_F(AgentsTest, BackAndForthKeepsTheTypedValuesAndTheExitAtStepOneStoresNothing)
{
    Menu& m = makeWithTrees();
    Agent a(Agent::ATTORNEY_AGENT);
    // Step 1, step 2 (telephone), back from step 3 to 2 and to 1, then on.
    pressKeys("8E9161234567ECCEE9EE");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.agentDataUpdate(a); }));
    // Eight dialogs for four steps, because steps 1 to 3 are shown twice. The telephone comes back
    // with spaces for reading, but is stored without them.
    EXPECT_EQ((std::vector<std::string>{"Шаг 1/4-Название:=", "Шаг 2/4-Телефон поставщика:=+7",
                                        "Шаг 3/4-Наименование поставщика:=", "Шаг 2/4-Телефон поставщика:=+7 916 1234567",
                                        "Шаг 1/4-Название:=А", "Шаг 2/4-Телефон поставщика:=+7 916 1234567",
                                        "Шаг 3/4-Наименование поставщика:=", "Шаг 4/4-ИНН поставщика:="}),
              Dialogs(events()));
    EXPECT_EQ(Cp("А"), a.get(Agent::ATTR_AGENT_NAME));
    EXPECT_EQ("+79161234567", a.get(Agent::ATTR_PROVIDER_TEL_NUM));
    EXPECT_EQ(Cp("Д"), a.get(Agent::ATTR_PROVIDER_NAME));
    // Empty texts and telephones cannot be passed; the exit key at step 1
    // gives up and leaves the agent as it was.
    Agent b(Agent::ATTORNEY_AGENT);
    // Enter on the empty name is refused, 8 and Enter pass it, and three digits of a telephone are
    // refused. The two exits that follow go back to step 1 and then out.
    pressKeys("E8E916E");
    press(KEY_CANCEL);
    pressKeys("C");
    EXPECT_EQ(0, withClock([&] { return m.agentDataUpdate(b); }));
    // The name had already been accepted at step 1, so the walk must not write into the agent
    // before it is finished.
    EXPECT_FALSE(b.isExist(Agent::ATTR_AGENT_NAME));
    // Through the list: the exit at the first step adds nothing and shows nothing.
    setMask(Agent::ATTORNEY_AGENT);
    settingsMode();
    events();
    wrapper("11CCC");
    // One exit each for the first step, the agent list and the kinds. The lists are drawn again on
    // the way back, with no confirmation between them.
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Поверенный", "LIST:>1. Добавить", "LIST:>1. Добавить",
                                        "LIST:>1. Поверенный"}),
              screens());
    EXPECT_EQ(0, SqliteScalar(agentsDb(), "SELECT COUNT(*) FROM AGENTS_DATA;"));
}

TEST_F(AgentsTest, RequisiteEntriesAcceptOnlyWhatTheirKindAllows)
{
    Menu& m = makeWithTrees();
    addAgent(Agent::PAYING_AGENT, Cp("А"));
    addAgent(Agent::ATTORNEY_AGENT, Cp("Б"));
    Agent four = addAgent(Agent::PAYING_AGENT, Cp("АБ"));
    Agent bank = addAgent(Agent::BANK_PAYING_AGENT, "B");
    // A step and total of zero mark a single edit instead of a walk.
    const std::pair<unsigned, unsigned> single{0, 0};
    // The cases depend on their order, as each starts from the value the previous one left. The
    // first empties the supplier INN, so the next two delete nothing; the later ones first delete
    // ten or eleven digits.
    struct Case {
        const char* name;
        Agent* agent;
        unsigned attr;
        std::string keys;
        int result;
        Agent::AGENT_ATTRIBUTES check;
        std::string value;  // "-" when removed
    } cases[] = {
        {"supplier INN: Enter on empty removes it", &four, 11, "DDDDDDDDDDE", KEY_ENTER, Agent::ATTR_PROVIDER_INN,
         "-"},
        {"supplier INN: 9 digits are not taken", &four, 11, "123456789EC", KEY_CANCEL, Agent::ATTR_PROVIDER_INN, "-"},
        {"supplier INN: 10 digits", &four, 11, "1234567890E", KEY_ENTER, Agent::ATTR_PROVIDER_INN, "1234567890"},
        {"supplier INN: 11 digits", &four, 11, "DDDDDDDDDD12345678901E", KEY_ENTER, Agent::ATTR_PROVIDER_INN,
         "12345678901"},
        {"supplier INN: 12 digits, no 13th", &four, 11, "DDDDDDDDDDD1234567890123E", KEY_ENTER,
         Agent::ATTR_PROVIDER_INN, "123456789012"},
        {"transfer INN: empty is not taken", &bank, 10, "DDDDDDDDDDEC", KEY_CANCEL, Agent::ATTR_TRANSFER_OPERATOR_INN,
         "7707083893"},
        {"transfer INN: 9 digits are not taken", &bank, 10, "DDDDDDDDDD123456789EC", KEY_CANCEL,
         Agent::ATTR_TRANSFER_OPERATOR_INN, "7707083893"},
        {"transfer INN: 10 digits", &bank, 10, "DDDDDDDDDD1234567890E", KEY_ENTER, Agent::ATTR_TRANSFER_OPERATOR_INN,
         "1234567890"},
        {"telephone: nine digits are not taken", &four, 2, "DDDDDDDDDD916123456EC", KEY_CANCEL,
         Agent::ATTR_AGENT_TEL_NUM, "+79160000002"},
        {"telephone: ten digits", &four, 2, "DDDDDDDDDD9161234567E", KEY_ENTER, Agent::ATTR_AGENT_TEL_NUM,
         "+79161234567"},
        {"name: the unchanged name needs no question", &four, 1, "E", KEY_ENTER, Agent::ATTR_AGENT_NAME,
         Cp("АБ")},
        {"name: empty is not taken", &four, 1, "DDEC", KEY_CANCEL, Agent::ATTR_AGENT_NAME, Cp("АБ")},
        {"name: another agent's of the kind", &four, 1, "DE", 245, Agent::ATTR_AGENT_NAME, Cp("АБ")},
        {"name: one of another kind", &four, 1, "D4E", KEY_ENTER, Agent::ATTR_AGENT_NAME, Cp("АИ")},
        {"supplier name: empty is not taken", &four, 5, "DDEC", KEY_CANCEL, Agent::ATTR_PROVIDER_NAME, "R5"},
    };
    for (const Case& c : cases) {
        events();
        pressKeys(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.agentGetData(c.attr, *c.agent, single); })) << c.name;
        // An absent requisite is shown as "-", which tells a removed value from one that is
        // present.
        EXPECT_EQ(c.value, c.agent->isExist(c.check) ? c.agent->get(c.check) : "-") << c.name;
        const std::vector<std::string> ev = events();
        const std::vector<std::string> dialogs = Dialogs(ev);
        ASSERT_FALSE(dialogs.empty()) << c.name;
        // A single edit: no step in the caption.
        EXPECT_EQ(Utf(Agent::getRequisiteName(static_cast<Agent::AGENT_ATTRIBUTES>(c.attr))) + ":",
                  dialogs.front().substr(0, dialogs.front().find('=')))
            << c.name;
        // Deleting the last letter of "АБ" leaves "А", the name of another agent of the same kind.
        // The answer is 245 with a warning, and the old name stays.
        if (c.result == 245) {
            EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Данное|наименование|уже|используется"}),
                      ScreenLines(ev));
        }
    }
    // The requisites edited here are numbered 1 to 11. The numbers just outside, 0 and 12, are
    // refused with -1.
    EXPECT_EQ(-1, m.agentGetData(0, four, single));
    EXPECT_EQ(-1, m.agentGetData(12, four, single));
    EXPECT_TRUE(logged("this agent name is already used!"));
}

TEST_F(AgentsTest, TheAddEntryUpToFiftyAgents)
{
    makeWithTrees();
    setMask(Agent::SIMPLE_AGENT);
    // One agent short of fifty, so the add entry is still offered once.
    for (int i = 1; i <= 49; ++i)
        addAgent(Agent::SIMPLE_AGENT, "S" + std::to_string(i));
    settingsMode();
    events();
    // The 50th through the walk: name, supplier telephone, name, no INN.
    wrapper("1" "1" "8E9161234567E8EE" "E" "C" "C");
    const std::vector<std::string> s = screens();
    // The checks below index the screens, so the test stops here if there are too few.
    ASSERT_GE(s.size(), 5u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of a list whose rest does not matter.
    EXPECT_EQ(0u, s[1].rfind("LIST:>1. Добавить|2. S1|", 0)) << s[1];
    EXPECT_EQ("NOTIFICATION_OK:Данные|поставщика|успешно|сохранены", s[2]);
    // With fifty agents the add entry is gone and the first agent moves up to entry 1.
    EXPECT_EQ(0u, s[3].rfind("LIST:>1. S1|2. S2|", 0)) << s[3];
    EXPECT_EQ(50, SqliteScalar(agentsDb(), "SELECT COUNT(*) FROM AGENTS_DATA WHERE AGENT_TYPE = 64;"));
}

TEST_F(AgentsTest, TheDefaultAgentMarkedChosenStoppedAndDeleted)
{
    Menu& m = makeWithTrees();
    setMask(Agent::PAYING_AGENT | Agent::ATTORNEY_AGENT);
    Agent a = addAgent(Agent::PAYING_AGENT, "A");
    Agent b = addAgent(Agent::PAYING_AGENT, "B");
    // Named "C" but of another kind, so it must appear in the count of kind 16 and not in the list
    // of kind 4.
    addAgent(Agent::ATTORNEY_AGENT, "C");
    setCurrentAgent(a.getId());
    settingsMode();
    events();
    // The kind of the default agent marked; in its list A marked and the
    // cursor on it; A's actions start with "Не использовать".
    wrapper("C");
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Пл. Агент{Всего: 2}*|2. Поверенный{Всего: 1}"}), screens());
    // Enter opens the actions of the agent under the cursor, which is A. One exit returns to the
    // list and the next leaves it.
    pressKeys("EC");
    press(KEY_CANCEL);
    withClock([&] {
        m.agentsMenu({Agent::PAYING_AGENT, Cp("Пл. Агент")});
        return 0;
    });
    // The actions of this kind go on after the fourth, but an event carries only the part of the
    // list that is visible.
    EXPECT_EQ((std::vector<std::string>{"LIST:1. Добавить|>2. A*|3. B",
                                        "LIST:>1. Не использовать|2. Удалить|3. Название|4. Телефон платёжного агента",
                                        "LIST:1. Добавить|>2. A*|3. B"}),
              screens());
    // B chosen for receipts: B the default and on the receipt.
    pressKeys("1EC");
    withClock([&] {
        m.agentMenu(b);
        return 0;
    });
    // The choice is checked in the database and on the receipt, because it has to change both at
    // once.
    EXPECT_EQ(b.getId(), storedCurrentAgent());
    EXPECT_EQ(b.getId(), m.receipt.agent.getId());
    pressKeys("C");
    withClock([&] {
        m.agentsMenu({Agent::PAYING_AGENT, Cp("Пл. Агент")});
        return 0;
    });
    std::vector<std::string> s = screens();
    EXPECT_EQ("NOTIFICATION_OK:Данные|поставщика|используются|для чеков", s.at(1));
    // The last list drawn has the mark and the cursor moved from A to B.
    EXPECT_EQ("LIST:1. Добавить|2. A|>3. B*", s.back());
    // The next receipt starts with the default agent.
    m.receipt.agent.clear();
    // The receipt's agent was cleared just before, so finding B there again shows that cleaning
    // the receipt puts in the default agent.
    m.clean_receipt();
    EXPECT_EQ(b.getId(), m.receipt.agent.getId());
    // Stopped: no default, the receipt's agent cleared.
    pressKeys("1E");
    press(KEY_CANCEL);
    withClock([&] {
        m.agentMenu(b);
        return 0;
    });
    // No default is stored as the invalid id, not as a missing value.
    EXPECT_EQ(Agent::INVALID_ID, storedCurrentAgent());
    EXPECT_EQ(Agent::WITHOUT_AGENT, m.receipt.agent.getAgentType());
    EXPECT_EQ("NOTIFICATION_OK:Данные|поставщика|не используются|для чеков", screens().at(1));
    // Deleting the default: the exit key keeps it and stays on its actions;
    // Enter deletes it and clears CURRENT_AGENT; the next receipt has no agent.
    setCurrentAgent(a.getId());
    pressKeys("2C2E");
    press(KEY_ENTER);
    withClock([&] {
        m.agentMenu(a);
        return 0;
    });
    s = screens();
    // The first screen, the list of actions, is left out of the comparison. After the exit key it
    // is drawn again with the cursor still on the delete entry.
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Удалить|поставщика|Пл. Агент",
                                        "LIST:1. Не использовать|>2. Удалить|3. Название|4. Телефон платёжного агента",
                                        "NOTIFICATION_WARNING:Удалить|поставщика|Пл. Агент",
                                        "NOTIFICATION_OK:Данные|поставщика|удалены"}),
              std::vector<std::string>(s.begin() + 1, s.end()));
    EXPECT_EQ(Agent::INVALID_ID, storedCurrentAgent());
    // Only A is gone; B of the same kind is still stored.
    EXPECT_EQ(1, SqliteScalar(agentsDb(), "SELECT COUNT(*) FROM AGENTS_DATA WHERE AGENT_TYPE = 4;"));
    // The deleted agent must not come back as the default when a new receipt is started.
    m.clean_receipt();
    EXPECT_EQ(Agent::WITHOUT_AGENT, m.receipt.agent.getAgentType());
}

TEST_F(AgentsTest, ActionListsOfeachKindOfferItsRequisites)
{
    Menu& m = makeWithTrees();
    // The number of entries is the requisites of the kind plus two actions, choosing and deleting:
    // 10 + 2 for the bank agent and 4 + 2 for the attorney.
    struct Case {
        Agent::AGENT_TYPE kind;
        size_t entries;
    } cases[] = {{Agent::BANK_PAYING_AGENT, 12}, {Agent::PAYING_SUBAGENT, 8}, {Agent::ATTORNEY_AGENT, 6},
                 {Agent::SIMPLE_AGENT, 6}};
    for (const Case& c : cases) {
        Agent a = addAgent(c.kind, "X" + std::to_string(c.kind));
        events();
        // Up from the first entry goes to the last.
        press(KEY_ARROW_UP);
        pressKeys("C");
        withClock([&] {
            m.agentMenu(a);
            return 0;
        });
        const std::vector<std::string> s = screens();
        // One screen for the opening and one for the key up; the exit key draws nothing more.
        ASSERT_EQ(2u, s.size());
        EXPECT_EQ(0u, s[0].rfind("LIST:>1. Выбрать для чеков|2. Удалить|3. Название|", 0)) << s[0];
        // Since the cursor wraps to the last entry, the number in front of it is the length of the
        // list. That makes the count readable although a screen shows only part of it.
        const std::string last = ">" + std::to_string(c.entries) + ". ИНН поставщика";
        EXPECT_EQ(last, s[1].substr(s[1].size() - last.size())) << c.kind;
    }
}

TEST_F(AgentsTest, NamesWithQuotesSemicolonsAndCyrillicThroughTheScreens)
{
    Menu& m = makeWithTrees();
    setMask(Agent::PAYING_AGENT);
    // The quotes, semicolon and dashes would end or alter an SQL statement if the name were pasted
    // into it as text.
    const std::string name = Cp("O'Brien \"Поставщик\"; DROP TABLE AGENTS_DATA;--");
    Agent a = addAgent(Agent::PAYING_AGENT, name);
    // Edited through its actions with its name kept: stored back unchanged.
    pressKeys("3E");
    press(KEY_ENTER);
    press(KEY_CANCEL);
    events();
    withClock([&] {
        m.agentMenu(a);
        return 0;
    });
    // The table still exists and has the one row with the same name, so the characters were taken
    // as data when it was added and when it was saved again.
    EXPECT_EQ(name + "\n", SqliteRows(agentsDb(), "SELECT AGENT_NAME FROM AGENTS_DATA;"));
    EXPECT_EQ("NOTIFICATION_OK:Данные|поставщика|успешно|сохранены", screens().at(1));
    // Chosen for the receipt: the copy carries it whole.
    receiptMode();
    wrapper("11");
    EXPECT_EQ(name, m.receipt.agent.get(Agent::ATTR_AGENT_NAME));
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Пл. Агент{Всего: 1}", "LIST:>1. " + Utf(name),
                                        "NOTIFICATION_OK:Данные|поставщика|" + Utf(name) + "|добавлены"}),
              screens());
    // A name at the field's limit stays within it.
    Agent b(Agent::ATTORNEY_AGENT);
    // 256 characters are accepted, and the edit below then tries to type one more.
    ASSERT_TRUE(b.set(Agent::ATTR_AGENT_NAME, std::string(256, 'n')));
    pressKeys("8E");
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.agentGetData(1, b, {0, 0}); }));
    // The extra letter is dropped: the name neither grows nor is cut.
    EXPECT_EQ(256u, b.get(Agent::ATTR_AGENT_NAME).size());
}

TEST_F(AgentsTest, GoldenPictureOfTheAgentKindsWithCountsAndTheReceiptsKindMarked)
{
    Menu& m = makeWithTrees();
    // The third kind is permitted but has no agent, so it must be missing from the receipt's list.
    setMask(Agent::PAYING_AGENT | Agent::ATTORNEY_AGENT | Agent::SIMPLE_AGENT);
    addAgent(Agent::PAYING_AGENT, "P1");
    const Agent a1 = addAgent(Agent::ATTORNEY_AGENT, "A1");
    addAgent(Agent::ATTORNEY_AGENT, "A2");
    // Sets the state that choosing A1 on the screens would leave, in both places, so that its kind
    // gets the mark.
    m.currentAgent = a1;
    m.receipt.agent = a1;
    receiptMode();
    m.lcd->updateStatusBar("");
    // The list left on its second entry stays on the screen.
    pressKeys("vC");
    withClock([&] {
        m.agentsDataWrapper();
        return 0;
    });
    ExpectGoldenScreen("agent_kinds_receipt");
    // Two agents put kind 16 first. The mark stays with the receipt's kind while the cursor moves
    // on to the second entry.
    EXPECT_EQ((std::vector<std::string>{"LIST:>1. Поверенный{Всего: 2}*|2. Пл. Агент{Всего: 1}",
                                        "LIST:1. Поверенный{Всего: 2}*|>2. Пл. Агент{Всего: 1}"}),
              screens());
}
