#pragma once
// The words the item and category requests and replies are made of: field names, parameter
// names, sort names and the order in which a request's values are signed. The client and
// quellot-proxy both read them from here, so the two cannot drift apart; everything else
// refers to a field, parameter or sort by its enumerator, never by its place in a list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// An item's reply fields, in the order the client asks for them.
enum class ItemField : uint8_t {
    Nick,
    Title,
    Price,
    PicUrl,
    NumIid,
    ClickUrl,
    Commission,
    CommissionNum,
    CommissionRate,
    CommissionVolume,
    ShopClickUrl,
    SellerCreditScore,
    ItemLocation,
    Volume,
};
constexpr size_t kItemFieldCount = 14;

// An item search's parameters, in the order the client writes them into the query.
enum class ItemParam : uint8_t {
    Cid,
    AutoSend,
    Area,
    Sort,
    StartCommissionNum,
    EndCommissionNum,
    StartCommissionRate,
    EndCommissionRate,
    Keyword,
    StartPrice,
    EndPrice,
    PageNo,
    StartCredit,
    EndCredit,
    Guarantee,
};
constexpr size_t kItemParamCount = 15;

enum class CategoryField : uint8_t { Cid, Name, Status, IsParent, SortOrder, ParentCid };
constexpr size_t kCategoryFieldCount = 6;
enum class CategoryParam : uint8_t { Cids, ParentCid };
constexpr size_t kCategoryParamCount = 2;

// A sort order: its name, and the reply field whose value it orders by.
struct SortOrder {
    std::string_view name;
    ItemField key;
    bool descending;
};
constexpr size_t kSortCount = 5;

struct Protocol {
    std::array<std::string_view, kItemFieldCount> itemFields;  // by ItemField
    std::array<std::string_view, kItemParamCount> itemParams;  // by ItemParam
    // The item search's values are concatenated in this order for the signature.
    std::array<ItemParam, kItemParamCount> itemSigned;
    std::array<SortOrder, kSortCount> sorts;  // in the order of the window's list
    std::array<std::string_view, kCategoryFieldCount> categoryFields;  // by CategoryField
    // By CategoryParam; a category request's values are signed in this order too.
    std::array<std::string_view, kCategoryParamCount> categoryParams;
    // The elements around the fields: the reply's root, the count over all pages, the list and
    // one entry of it.
    std::string_view itemsRoot, itemsTotal, itemsList, itemsEntry;
    std::string_view categoriesRoot, categoriesList, categoriesEntry;
};

const Protocol& DefaultProtocol();

template <typename E, size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, E e) {
    return names[static_cast<size_t>(e)];
}

// The enumerator a name stands for in one of the protocol's name lists; empty when unknown.
template <typename E, size_t N>
std::optional<E> Named(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

// The position of a sort name in the list; empty when unknown.
std::optional<size_t> SortNamed(const Protocol& protocol, std::string_view name);

// The header by which the service says which catalogue answered a search, and by which the
// client asks that a further page of the same search come from that catalogue.
inline constexpr const char* kCatalogueHeader = "X-Quellot-Catalogue";
// A catalogue id as a header may carry it: 1 to 64 letters and digits; anything else empty.
inline std::string_view CatalogueIdOf(std::string_view value) {
    if (value.empty() || value.size() > 64) return {};
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return {};
    return value;
}
