#pragma once
// The service's side of the protocol without sockets: a request's raw query string decoded
// into a search, or the reason it is refused; a search's result encoded into the reply
// document. Names come from the shared protocol table, so a copy of the table with other
// names makes a service that speaks them.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Catalogue.h"
#include "ItemSearch.h"
#include "Protocol.h"

// Why a request is refused: the code and message of its error document.
struct Refusal {
    int code = 0;
    std::string why;
};

struct ItemsRequest {
    std::vector<ItemField> fields;  // in the order asked
    ItemQuery query;
};

struct CategoriesRequest {
    std::vector<CategoryField> fields;
    bool byParent = false;
    int parent = 0;         // byParent: the children of this one (0: the top level)
    std::vector<int> cids;  // otherwise these, at most 200
};

// The words of a keyword, every one of which a title must hold: separated by white space (the
// ideographic space included) and where Chinese meets Latin.
std::vector<std::string> KeywordWords(std::string keyword);

// rawQuery: the target's part after "?", still percent-encoded. Checks the signature, the
// field list and every value; keyword words are whole UTF-8 characters.
std::variant<ItemsRequest, Refusal> DecodeItemsRequest(std::string_view rawQuery,
                                                       const Protocol& p = DefaultProtocol());
// base: the service's public address ending in "/", for the pictures and pages of items that
// bring none of their own.
std::string EncodeItemsReply(const ItemPage& page, const ItemsRequest& request,
                             std::string_view base, const Protocol& p = DefaultProtocol());

std::variant<CategoriesRequest, Refusal> DecodeCategoriesRequest(
    std::string_view rawQuery, const Protocol& p = DefaultProtocol());
std::string EncodeCategoriesReply(const std::vector<const Category*>& categories,
                                  const std::vector<CategoryField>& fields,
                                  const Protocol& p = DefaultProtocol());

// The document every refused or failed request gets: it has no count of results, so the
// client treats it as a failed search.
std::string ErrorDocument(int code, std::string_view message);
