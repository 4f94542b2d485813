// Copying images, and converting them to and from bitmaps.
#include "png/pngimage.h"

void TPNGObject::CopyFromImage(TPNGObject* source)
{
    if (source == this) return;
    SetInterlaceSetting(source->InterlaceSetting());
    SetIdatSizeLimit(source->IdatSizeLimit());
    SetDeflateLevel(source->DeflateLevel());
    SetEncodeFilterSet(source->EncodeFilterSet());
    DiscardChunks();

    // The header comes first, so later chunks that consult it find this
    // image's own. Should a copy fail, the list is cut back to the chunks
    // made, which every operation and the destructor accept.
    TPNGList& sourceList = source->ChunkList();
    chunkList_.SetItemCount(sourceList.ItemCount());
    int made = 0;
    try {
        for (int i = 0; i < sourceList.ItemCount(); ++i) {
            TChunk* original = sourceList.ChunkAt(i);
            if (original == nullptr) continue;
            TChunk* copy = original->ClassType()->Create(this);
            chunkList_.PutAt(made++, copy);
            copy->AssignChunk(original);
        }
    } catch (...) {
        chunkList_.SetItemCount(made);
        throw;
    }
    chunkList_.SetItemCount(made);
}

// Interim: conversion to and from bitmaps is being written.
const TGraphicClassInfo TPNGObject::GraphicClassInfo{"TPNGObject", [] { return static_cast<TGraphic*>(new TPNGObject); }};

void TPNGObject::Assign(TPersistent* source)
{
    if (source == nullptr) {
        DiscardChunks();
        return;
    }
    if (auto* image = dynamic_cast<TPNGObject*>(source)) {
        CopyFromImage(image);
        return;
    }
    TGraphic::Assign(source);
}

void TPNGObject::AssignTo(TPersistent* dest)
{
    if (auto* image = dynamic_cast<TPNGObject*>(dest)) {
        image->CopyFromImage(this);
        return;
    }
    TGraphic::AssignTo(dest);
}

void TPNGObject::LoadFromClipboardFormat(WORD, HGDIOBJ, HPALETTE)
{
    throw EInvalidOperation("not yet");
}

void TPNGObject::SaveToClipboardFormat(WORD&, HGDIOBJ&, HPALETTE&)
{
    throw EInvalidOperation("not yet");
}
