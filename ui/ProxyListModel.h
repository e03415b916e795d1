// The editable list of proxy streamhost JIDs on the SOCKS5 page, free of
// widgets: entries in order of preference plus the set of selected rows.
// The window mirrors it into its list box after every edit. A plain value
// type: any thread, one at a time.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qfx {

class ProxyListModel {
  public:
    ProxyListModel() = default;
    explicit ProxyListModel(std::vector<std::string> entries);

    const std::vector<std::string>& Entries() const { return entries_; }
    const std::set<std::size_t>& Selection() const { return selection_; }
    void SetSelection(std::set<std::size_t> rows);

    // "Add": appends a non-empty text not yet listed (JIDs compare ignoring
    // case) and empties it. Otherwise leaves list and text alone. Returns
    // whether it added.
    bool Add(std::string& editText);
    // "Delete": removes every selected entry; nothing stays selected.
    void DeleteSelected();
    // "Up" / "Down": swaps the one selected entry with its neighbour and keeps
    // it selected. Nothing at the ends or unless exactly one row is selected.
    bool MoveUp();
    bool MoveDown();

  private:
    bool Move(int delta);

    std::vector<std::string> entries_;
    std::set<std::size_t> selection_;
};

}  // namespace qfx
