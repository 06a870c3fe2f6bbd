// The lines of the technical report's screen: a caption line followed by its
// value line, in the screen's order; CP866 texts. The MAC lines come from the
// interface files under the root when they hold a MAC.
#pragma once
#include "convert.h"
#include "filesvo.h"
#include "printer.h"

#include <string>
#include <vector>

std::vector<std::string> TechReportLines(const Printer::TechnicalReport& report, Convert& convert, FilesVO& files);
