// The paying-agent value: attributes each kind allows and their limits,
// the kinds of a mask, and the printed names.
#include "EncodeConvertor.h"
#include "agent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using A = Agent;

TEST(Agent, SetKeepsTheKindsSetAndLimit)
{
    struct Case {
        A agent;
        A::AGENT_ATTRIBUTES attr;
        std::string value;
        // Serves both as the answer expected from set() and as what isExist() must say afterwards.
        bool stored;
    } cases[] = {
        {A(A::PAYING_AGENT), A::ATTR_PROVIDER_INN, std::string(12, '7'), true},
        {A(A::PAYING_AGENT), A::ATTR_PROVIDER_INN, std::string(13, '7'), false},
        {A(A::PAYING_AGENT), A::ATTR_PROVIDER_INN, "", true},  // empty is a text too
        {A(A::BANK_PAYING_AGENT), A::ATTR_BILLING_OPERATOR_TEL_NUM, "+7999", false},
        {A(A::BANK_PAYING_AGENT), A::ATTR_TRANSFER_OPERATOR_ADRESS, std::string(256, 'a'), true},
        {A(A::BANK_PAYING_AGENT), A::ATTR_PAYING_AGENT_OPERATION, std::string(25, 'a'), false},
        {A(A::SIMPLE_AGENT), A::ATTR_AGENT_TEL_NUM, "+7999", false},
        {A(), A::ATTR_AGENT_NAME, "x", false},
        {A(A::WITHOUT_AGENT), A::ATTR_AGENT_NAME, "x", false},
        {A(static_cast<A::AGENT_TYPE>(3)), A::ATTR_AGENT_NAME, "x", false},
    };
    for (Case& c : cases) {
        // Read before the call, because a refused set() must leave exactly this value behind.
        const std::string before = c.agent.get(c.attr);
        EXPECT_EQ(c.stored, c.agent.set(c.attr, c.value)) << c.attr << " of " << c.agent.getAgentType();
        EXPECT_EQ(c.stored ? c.value : before, c.agent.get(c.attr));
        // This can equal the result of set() only because the agents in the table start with no
        // attribute stored. An empty text that was accepted counts as existing.
        EXPECT_EQ(c.stored, c.agent.isExist(c.attr));
    }
}

TEST(Agent, RefusedSetKeepsTheOldValue)
{
    A a(A::PAYING_AGENT);
    ASSERT_TRUE(a.set(A::ATTR_PROVIDER_INN, "770123456789"));
    // Thirteen characters are one over the limit, so the length has to be checked before the
    // stored value is touched.
    EXPECT_FALSE(a.set(A::ATTR_PROVIDER_INN, "7701234567890"));
    EXPECT_EQ("770123456789", a.get(A::ATTR_PROVIDER_INN));
}

TEST(Agent, EraseOnlyWhatIsSet)
{
    A a(A::ATTORNEY_AGENT);
    // Erasing what was never set answers false, even though the kind allows the attribute.
    EXPECT_FALSE(a.erase(A::ATTR_PROVIDER_INN));
    ASSERT_TRUE(a.set(A::ATTR_PROVIDER_INN, "7701234567"));
    EXPECT_TRUE(a.erase(A::ATTR_PROVIDER_INN));
    // get() gives an empty string for an absent attribute as well as for a stored empty one;
    // isExist() tells the two apart.
    EXPECT_EQ("", a.get(A::ATTR_PROVIDER_INN));
    EXPECT_FALSE(a.isExist(A::ATTR_PROVIDER_INN));
}

TEST(Agent, KindsOfAMask)
{
    // A mask is a sum of kinds: 0x14 is 4 + 16. In 129 = 128 + 1 the bit 128 belongs to no kind
    // and is dropped, so only kind 1 remains.
    struct Case {
        uint8_t mask;
        std::vector<uint32_t> kinds;
    } cases[] = {{0, {}}, {255, {1, 2, 4, 8, 16, 32, 64}}, {129, {1}}, {0x14, {4, 16}}};
    for (const Case& c : cases) {
        // The stale entry proves that the list is replaced, not added to; for mask 0 it must come
        // back empty.
        std::vector<std::pair<A::AGENT_TYPE, std::string>> out = {{A::SIMPLE_AGENT, "stale"}};
        A::getAgentGroups(c.mask, out);
        std::vector<uint32_t> kinds;
        for (const auto& p : out) {
            kinds.push_back(p.first);
            EXPECT_EQ(A(p.first).getAgentName(), p.second);
        }
        EXPECT_EQ(c.kinds, kinds) << int(c.mask);
    }
}

TEST(Agent, Names)
{
    // Kind 0 has a name of its own, while 3, a sum of two kinds, and 128 give an empty one.
    struct Case {
        uint32_t kind;
        const char* name;
    } cases[] = {{0, "Агент не выбран"}, {1, "Банк.Пл.Агент"}, {2, "Банк.Пл.Суб."}, {4, "Пл. Агент"},
                 {8, "Пл. Субагент"},    {16, "Поверенный"},   {32, "Комиссионер"},  {64, "Агент"},
                 {3, ""},                {128, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(toCp866(c.name), A(static_cast<A::AGENT_TYPE>(c.kind)).getAgentName()) << c.kind;

    // The full name is the name of the kind, " - " and the stored agent name. The name is set in
    // CP866 because the two parts are joined as bytes.
    A attorney(A::ATTORNEY_AGENT);
    ASSERT_TRUE(attorney.set(A::ATTR_AGENT_NAME, toCp866("Иванов")));
    EXPECT_EQ(toCp866("Поверенный - Иванов"), attorney.getFullName());
    EXPECT_EQ("", A().getFullName());

    // 0 and 12 lie just outside the attribute numbers 1 to 11, and both give an empty name.
    EXPECT_EQ("", A::getRequisiteName(static_cast<A::AGENT_ATTRIBUTES>(0)));
    EXPECT_EQ("", A::getRequisiteName(static_cast<A::AGENT_ATTRIBUTES>(12)));
    EXPECT_EQ(toCp866("Адр. оператора  перевода"), A::getRequisiteName(A::ATTR_TRANSFER_OPERATOR_ADRESS));
    EXPECT_EQ(toCp866("ИНН поставщика"), A::getRequisiteName(A::ATTR_PROVIDER_INN));
}

TEST(Agent, AvailableAttributesOfEachKind)
{
    struct Case {
        uint32_t kind;
        std::vector<int> attrs;
    } cases[] = {{8, {1, 2, 3, 4, 5, 11}},
                 {4, {1, 2, 3, 4, 5, 11}},
                 {1, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}},
                 {32, {1, 4, 5, 11}},
                 {0, {}},
                 {3, {}}};
    for (const Case& c : cases) {
        // Starts with one entry, so kinds 0 and 3 pass only if the call empties the list first.
        std::vector<A::AGENT_ATTRIBUTES> out = {A::ATTR_AGENT_NAME};
        A(static_cast<A::AGENT_TYPE>(c.kind)).getAvailableAttributes(out);
        EXPECT_EQ(c.attrs, std::vector<int>(out.begin(), out.end())) << c.kind;
    }
}

TEST(Agent, CopyAndClear)
{
    A a(A::PAYING_AGENT);
    a.setId(7);
    ASSERT_TRUE(a.set(A::ATTR_AGENT_TEL_NUM, "+7999"));
    A b;
    b = a;
    EXPECT_EQ(7, b.getId());
    EXPECT_EQ("+7999", b.get(A::ATTR_AGENT_TEL_NUM));
    // Accepted only if the assignment brought over what the kind allows, not just the stored
    // values.
    EXPECT_TRUE(b.set(A::ATTR_PROVIDER_NAME, "x")) << "the kind's set was copied";
    b.clear();
    EXPECT_EQ(A::INVALID_ID, b.getId());
    EXPECT_EQ(A::WITHOUT_AGENT, b.getAgentType());
    EXPECT_FALSE(b.isExist(A::ATTR_AGENT_TEL_NUM));
    // After clear() the kind is WITHOUT_AGENT, which refuses the name.
    EXPECT_FALSE(b.set(A::ATTR_AGENT_NAME, "x"));
}

TEST(Agent, SetsAreBuiltOnceForEveryThread)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves and each thread writes an element
    // of its own without a lock.
    std::vector<size_t> sizes(8);
    for (size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&sizes, i] { sizes[i] = A::switchAgentAvaliableFields(A::BANK_PAYING_SUBAGENT).size(); });
    for (auto& t : threads)
        t.join();
    for (size_t s : sizes)
        EXPECT_EQ(10u, s);
    // The same address: both kinds share one set, and the function has to return a reference to
    // it, not a copy.
    EXPECT_EQ(&A::switchAgentAvaliableFields(A::PAYING_AGENT), &A::switchAgentAvaliableFields(A::PAYING_SUBAGENT));
}

}  // namespace
