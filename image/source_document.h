// The file a picture was loaded from, when that file holds several pages.
// A picture carries it so that saving it under a format with pages can put
// every other page of the source back around the one that was shown, as it
// was stored, instead of silently dropping them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sw {

class TDibGraphic;

struct TSourceDocument {
    // The class name of the format that read the file ("TTiffGraphic").
    std::string ClassName;
    // A new, empty reader of that format.
    std::function<std::unique_ptr<TDibGraphic>()> NewReader;
    // The whole file as it was when the page was loaded: the pages travel
    // even when the file is replaced or removed before the save.
    std::vector<uint8_t> Bytes;
    int PageCount = 1;
    // The page the picture was loaded from, counted from 1.
    int PageNo = 1;

    // Page `pageNo` decoded by the reader's format.
    std::unique_ptr<TDibGraphic> LoadPage(int pageNo) const;
};

}  // namespace sw
