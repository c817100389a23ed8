/*
 * Builds a rule from an XML node as lists of processes, install checks, detection blocks and
 * registry leftovers, all owned by the rule. Delete runs the deletions of chosen items in every
 * block, and IsInstalled asks the install checks. Each block reports its end through ChildEnd, and
 * the rule tells its parent once all blocks have ended. ResetCount must run between runs so the
 * counting starts again.
 */
#include "trova/clean/unsresidualrule.h"

#include "trova/clean/cacheclean.h"
#include "trova/clean/dir.h"
#include "trova/clean/directdata.h"

#include "fendrel/logger.h"

#include <pugixml.hpp>

#include <cstring>

namespace Trova {

UnsResidualRule::UnsResidualRule(BaseObject* parent) : BaseObject(parent, kKindUnsResidualRule) {}

UnsResidualRule::~UnsResidualRule() = default;

// Each child element builds one object. "uy" leftovers are stored without reading the child's
// attributes, and "wz" reads only its sv name.
void UnsResidualRule::Read(const pugi::xml_node& node) {
    present = true;
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const char* name = child.name();
        if (std::strcmp(name, "wz") == 0) {
            auto process = std::make_unique<Process>(this);
            process->present = true;
            process->sv.Read(child, "sv");
            processes.push_back(std::move(process));
        } else if (std::strcmp(name, "hw") == 0) {
            auto install = std::make_unique<Install>(this);
            install->Read(child);
            installs.push_back(std::move(install));
        } else if (std::strcmp(name, "dx") == 0) {
            auto block = std::make_unique<OS>(this);
            block->Read(child);
            blocks.push_back(std::move(block));
        } else if (std::strcmp(name, "uy") == 0) {
            auto leftover = std::make_unique<RegResidual>(this);
            leftover->present = true;
            registryLeftovers.push_back(std::move(leftover));
        } else {
            // The log's source and line identify this reader to the rule authors.
            Logger_Warn("clean/unsresidualrule", 32, "unexpected");
        }
    }
}

// Each id selects the first item in a block whose hd matches. An id found in several blocks is
// deleted in each, and one found in none adds nothing. Every folder walk and record deletion is
// added to one result.
DeleteResult DeleteItems(const std::vector<std::unique_ptr<OS>>& blocks, const std::vector<std::uint32_t>& itemIds) {
    DeleteResult result;
    for (const auto& block : blocks) {
        for (const std::uint32_t id : itemIds) {
            Execute* item = nullptr;
            for (const auto& candidate : block->items) {
                if (candidate->hd.Get() == id) {
                    item = candidate.get();
                    break;
                }
            }
            if (item == nullptr) {
                continue;
            }
            for (const auto& folder : item->folders) {
                for (const auto& path : folder->uk->Expand()) {
                    result += folder->WalkDelete(path, folder->ky->Get(), 0);
                }
            }
            for (const auto& record : item->records) {
                result += record->DeleteFiles();
            }
        }
    }
    return result;
}

DeleteResult UnsResidualRule::Delete(const std::vector<std::uint32_t>& itemIds) {
    return DeleteItems(blocks, itemIds);
}

// One install check that finds its file is enough. A rule with no install checks reports not
// installed.
bool UnsResidualRule::IsInstalled() const {
    for (const auto& install : installs) {
        if (install->IsInstalled()) {
            return true;
        }
    }
    return false;
}

void UnsResidualRule::ChildEnd(BaseObject* /*child*/) {
    // fetch_add returns the count before this call, so only the call that brings it to
    // blocks.size() notifies the parent. With 3 blocks, the calls see 0, 1 and 2, and only the
    // third notifies. With no blocks, it never fires.
    if (ended.fetch_add(1) + 1 == blocks.size()) {
        if (IChildEndCount* counter = EndCounterOf(parent)) {
            counter->ChildEnd(this);
        }
    }
}

// Without this, the counter would pass blocks.size() in the next run and never notify again. Every
// block's count is reset too.
void UnsResidualRule::ResetCount() {
    ended = 0;
    for (const auto& block : blocks) {
        block->ResetCount();
    }
}

}  // namespace Trova
