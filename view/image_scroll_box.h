// The image view's file side: the picture a view holds (its source image),
// loading it by name or stream through the format table (with the platform
// picture loader for other extensions) and saving it. It needs no window:
// the one-shot mode uses it headless and the window puts a widget on it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "image/dib_graphic.h"

namespace sw {

class TStream;

enum TMouseMode { mmNone, mmSelect };

// Reads a picture file whose extension the format table does not know. The
// program installs the desktop's picture loader (platform/qt/picture_loader.h);
// without one, every such extension is unknown.
using TFallbackPictureLoader = std::unique_ptr<TDibGraphic> (*)(const std::string& fileName);
void SetFallbackPictureLoader(TFallbackPictureLoader loader);

class TImageScrollBox {
public:
    TImageScrollBox();
    virtual ~TImageScrollBox();
    TImageScrollBox(const TImageScrollBox&) = delete;
    TImageScrollBox& operator=(const TImageScrollBox&) = delete;

    // The source image: never null (an empty TDibGraphic before any load);
    // an instance of the format class that loaded it. A failed load keeps
    // the picture that was there.
    TDibGraphic& Graphic() { return *graphic_; }
    const TDibGraphic& Graphic() const { return *graphic_; }
    // Replaces the source image as a whole, then the new-graphic step.
    void SetGraphic(std::unique_ptr<TDibGraphic> graphic);

    // Loads and saves show the busy cursor (BeginBusyCursor).
    // ImageNo 0 loads every image of a multi-image file as frames; a
    // positive number loads that image alone, and when the file holds
    // several the picture carries the file (TSourceDocument), so that a save
    // keeps the other pages.
    void LoadFromFile(const std::string& fileName, int imageNo);
    // `extension` is a file name or an extension that decides the format.
    void LoadFromStream(TStream& stream, const std::string& extension, int imageNo);
    // Writes the picture in the format of the name's extension. An existing
    // file is replaced only once the new one is completely written. A picture
    // from a file of several pages is written with all of them when the
    // format holds pages; otherwise LastSaveWarning says what was left out.
    void SaveToFile(const std::string& fileName);
    void SaveToStream(TStream& stream, const std::string& extension);

    // Tells the view its picture changed: the display copy is rebuilt.
    void Redraw();

    std::string FileName;
    // What the last save could not keep ("only page 1 of 3 was saved"), for
    // the status text and standard error; empty when it kept everything.
    std::string LastSaveWarning;
    // The view's annotation text: taken from the picture loaded (empty for a
    // format that carries none, that is every format but TIFF) and stored
    // in the files saved in a format that carries one.
    std::string AnnotationText;
    TMouseMode MouseMode = mmNone;
    TOrmelinProgressEvent OnReadWriteProgress;
    // Set by a widget that shows this view: called on every Redraw and new
    // picture, and to clear a rubber-band selection before a load.
    std::function<void()> OnPictureChanged;
    std::function<void()> OnClearSelection;
    // Set by a caller that tunes the writers (the command line's JPEG
    // quality): called with the format object just before it writes.
    std::function<void(TDibGraphic& writer)> OnPrepareWriter;

private:
    // The new picture's annotation text, then a redraw.
    void NewGraphicStep();
    void AttachSourceDocument(TDibGraphic& loaded, TStream& stream, int64_t start, int imageNo);
    std::unique_ptr<TDibGraphic> ReadFallbackGraphic(TStream& stream, const std::string& extension);

    std::unique_ptr<TDibGraphic> graphic_;
};

}  // namespace sw
