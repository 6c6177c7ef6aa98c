// A loaded module's dialogs and pictures handed to the windowing layer.
#include <cstdint>
#include <memory>
#include <vector>

#include "resources/resources.h"
#include "winapi/resource_blob.h"
#include "winapi/resources.h"
#include "winapi/ui/dialog_template.h"

using namespace winapi;

namespace {

// The id travels as a number inside the name pointer, so it is cast and not dereferenced.
// Returning TRUE keeps the enumeration going.
BOOL CollectId(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
    reinterpret_cast<std::vector<int>*>(param)->push_back(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
    return TRUE;
}

std::vector<int> IdsOfType(HMODULE module, LPCSTR type) {
    std::vector<int> ids;
    EnumResourceNamesA(module, type, CollectId, reinterpret_cast<LONG_PTR>(&ids));
    return ids;
}

struct Bytes {
    const unsigned char* data = nullptr;
    uint32_t size = 0;
};

// A resource that is not found gives null data and size 0, which makes the first read of a Reader
// fail. Otherwise the pointer leads into the module itself, so it holds only while the module
// stays loaded.
Bytes ResourceBytes(HMODULE module, LPCSTR type, int id) {
    HRSRC found = FindResourceA(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)), type);
    if (!found) return {};
    return {static_cast<const unsigned char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found)};
}

// Reads values from a resource without leaving it.
class Reader {
public:
    explicit Reader(Bytes b) : bytes_(b) {}
    bool U32(uint32_t* v) {
        // offset_ never passes the size, so this unsigned subtraction cannot wrap, whereas
        // comparing offset_ + 4 with the size could overflow. A failed read leaves the offset
        // where it was.
        if (bytes_.size - offset_ < 4) return false;
        *v = resource_blob::ReadU32(bytes_.data + offset_);
        offset_ += 4;
        return true;
    }
    // Decodes width, height and runs until width times height pixels are there. For a 5 by 1
    // image, a repeat run of 3 takes one pixel value and a literal run of 2 takes two, which makes
    // 5. The 4096 limit is checked before the reserve, so damaged sizes cannot ask for huge
    // memory.
    bool ImageInto(Image* image) {
        uint32_t w = 0, h = 0;
        if (!U32(&w) || !U32(&h) || w == 0 || h == 0 || w > 4096 || h > 4096) return false;
        image->width = static_cast<int>(w);
        image->height = static_cast<int>(h);
        image->pixels.clear();
        const size_t total = static_cast<size_t>(w) * h;
        image->pixels.reserve(total);
        while (image->pixels.size() < total) {
            uint32_t n = 0, pixel = 0;
            if (!U32(&n)) return false;
            const uint32_t count = n & ~resource_blob::kRepeatRun;
            // A zero count would let the loop go round without adding pixels, and a count above
            // what remains would overfill the image.
            if (count == 0 || count > total - image->pixels.size()) return false;
            if (n & resource_blob::kRepeatRun) {
                if (!U32(&pixel)) return false;
                image->pixels.insert(image->pixels.end(), count, pixel);
                continue;
            }
            for (uint32_t k = 0; k < count; ++k) {
                if (!U32(&pixel)) return false;
                image->pixels.push_back(pixel);
            }
        }
        return true;
    }
    bool AtEnd() const { return offset_ == bytes_.size; }

private:
    Bytes bytes_;
    uint32_t offset_ = 0;
};

}  // namespace

// Everything is gathered in a local object first, so a failure at any step returns before the
// windowing layer has been given anything.
bool RegisterModuleResources(HMODULE module, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!GetModuleResourceLanguage(module, nullptr, nullptr)) return fail("the module has no resources");
    auto resources = std::make_shared<ModuleResources>();
    for (int id : IdsOfType(module, RT_DIALOG)) {
        Bytes b = ResourceBytes(module, RT_DIALOG, id);
        std::vector<DialogTemplate> dialogs;
        std::string why;
        if (!ParseDialogTemplates(std::string_view(reinterpret_cast<const char*>(b.data), b.size), &dialogs, &why))
            return fail("dialog " + std::to_string(id) + ": " + why);
        // The id is held twice, as the resource's name and inside the template text, and the two
        // must agree because the map is keyed by it.
        if (dialogs.size() != 1 || dialogs[0].id != id)
            return fail("dialog " + std::to_string(id) + ": not one template of that id");
        resources->dialogs[id] = std::move(dialogs[0]);
    }
    for (auto [type, target] : {std::pair{RT_ICON, &resources->icons}, std::pair{RT_BITMAP, &resources->bitmaps}}) {
        for (int id : IdsOfType(module, type)) {
            Reader r(ResourceBytes(module, type, id));
            Image image;
            if (!r.ImageInto(&image) || !r.AtEnd()) return fail("image " + std::to_string(id) + " is damaged");
            (*target)[id] = std::move(image);
        }
    }
    for (int id : IdsOfType(module, RT_ANIMATION_CLIP)) {
        Reader r(ResourceBytes(module, RT_ANIMATION_CLIP, id));
        AnimationClip clip;
        uint32_t ms = 0, count = 0;
        // The count is bounded before it sizes the frame list.
        if (!r.U32(&ms) || !r.U32(&count) || count == 0 || count > 1000)
            return fail("clip " + std::to_string(id) + " is damaged");
        clip.frameMilliseconds = ms;
        clip.frames.resize(count);
        for (Image& frame : clip.frames)
            if (!r.ImageInto(&frame)) return fail("clip " + std::to_string(id) + " is damaged");
        // Frames follow one another without padding. Two 1 by 1 frames take 16 bytes each after
        // the 8 byte header, so reading must stop at exactly 40.
        if (!r.AtEnd()) return fail("clip " + std::to_string(id) + " is damaged");
        resources->clips[id] = std::move(clip);
    }
    SetModuleResources(module, std::move(resources));
    return true;
}

void UnregisterModuleResources(HMODULE module) { SetModuleResources(module, nullptr); }
