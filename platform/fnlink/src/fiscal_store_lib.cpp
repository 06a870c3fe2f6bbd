// The fiscal core's storage exchange object over libfnlink_1_1: each cmd_send
// aims the 1.1 exchange at this object's user-pointed members and runs it, so
// the frame and the device code exist once. The answer log, which the core
// never reads or empties, is kept to its last entries here.
#include "fnlink/fiscal_store_lib.h"

#include "fnlink_1_1/fiscal_store_lib_1_1.h"

namespace {
constexpr size_t kAnswerLogLimit = 128;  // trimmed back to half when passed
}

Fiscal_store_lib::Fiscal_store_lib()
    : link_(new Fiscal_store_lib_1_1)
{
}

Fiscal_store_lib::~Fiscal_store_lib() = default;

int Fiscal_store_lib::cmd_send(unsigned char command, unsigned char* data, unsigned short n)
{
    link_->rbuf = rbuf;
    link_->wbuf = wbuf;
    link_->pkg_start = pkg_start;
    link_->pkg_cmd = pkg_cmd;
    link_->pkg_crc = pkg_crc;
    link_->wlen = wlen;
    link_->rlen = rlen;
    link_->answ_code = answ_code;
    link_->answ_log = answ_log;
    link_->answ_entry = answ_entry;
    int result = link_->cmd_send(command, data, n);
    answ_entry = link_->answ_entry;
    if (answ_log && answ_log->size() > kAnswerLogLimit)
        answ_log->erase(answ_log->begin(), answ_log->end() - kAnswerLogLimit / 2);
    return result;
}
