/*
 * Keeps the proxy list and its selected rows as plain data. Edits go through Add, DeleteSelected
 * and the moves, and the window reads Entries and Selection back after each one.
 */
#include "ui/ProxyListModel.h"

#include <algorithm>
#include <utility>

#include "util/Jid.h"

namespace qfx {

ProxyListModel::ProxyListModel(std::vector<std::string> entries) : entries_(std::move(entries)) {}

// Rows past the end are dropped, so DeleteSelected and Move only touch entries that exist.
void ProxyListModel::SetSelection(std::set<std::size_t> rows) {
    selection_.clear();
    for (std::size_t row : rows) {
        if (row < entries_.size()) {
            selection_.insert(row);
        }
    }
}

bool ProxyListModel::Add(std::string& editText) {
    if (editText.empty()) {
        return false;
    }
    const bool listed = std::any_of(entries_.begin(), entries_.end(), [&](const std::string& e) {
        return EqualsIgnoreCase(e, editText);
    });
    if (listed) {
        return false;
    }
    entries_.push_back(editText);
    editText.clear();
    return true;
}

void ProxyListModel::DeleteSelected() {
    // Erasing from the highest row down keeps the lower stored rows pointing at the same entries.
    // With {0, 2} in [a, b, c], c goes first, then a.
    for (auto it = selection_.rbegin(); it != selection_.rend(); ++it) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    selection_.clear();
}

bool ProxyListModel::MoveUp() {
    return Move(-1);
}

bool ProxyListModel::MoveDown() {
    return Move(+1);
}

bool ProxyListModel::Move(int delta) {
    if (selection_.size() != 1) {
        return false;
    }
    const std::size_t row = *selection_.begin();
    // With [a, b, c] and row 2 selected, Down stops here, while Up swaps rows 2 and 1 and selects
    // row 1.
    if ((delta < 0 && row == 0) || (delta > 0 && row + 1 >= entries_.size())) {
        return false;
    }
    const std::size_t other = delta < 0 ? row - 1 : row + 1;
    std::swap(entries_[row], entries_[other]);
    selection_ = {other};
    return true;
}

}  // namespace qfx
