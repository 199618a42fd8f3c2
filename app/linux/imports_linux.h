// Adding translations on Linux: every source is read by our own executable started again as
// `lectorna --import-translation`, which alone loads libarchive and libsword.
#pragma once

#include <string>
#include <vector>

#include "imports.h"

class linuxImporter final : public translationImporter {
public:
    // `embedded`: the codes whose text is built in, which an import never takes.
    linuxImporter(std::string dataDir, std::vector<std::string> embedded);
    result<addedTranslation> Add(const importRequest& request) override;
    result<std::vector<installedBible>> Installed() override;

private:
    std::string dataDir_;
    std::vector<std::string> embedded_;
};

// The child mode: one request as JSON on standard input, one answer as JSON on standard output.
int runImportChild();
