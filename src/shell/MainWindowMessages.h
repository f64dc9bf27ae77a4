// Direct calls on the main window that stand for its window messages.
#pragma once

inline constexpr int WM_KOLBA_SHOWPAGE = 0x0464;             // ShowPage
inline constexpr int WM_KOLBA_GALLERYWIDTH = 0x0465;         // SetGalleryWidth
inline constexpr int WM_KOLBA_ASSEMBLYOPTIONS = 0x0466;      // ShowAssemblyOptions
inline constexpr int WM_KOLBA_RELOCALIZE = 0x0467;           // Relocalize
inline constexpr int WM_KOLBA_SAVEONEIMAGEOPTIONS = 0x0468;  // OpenSaveOneImageOptions

class IMainWindowMessages {
public:
    virtual ~IMainWindowMessages() = default;
    // $0464: 1 shows the assembly page, any other value the gallery page.
    virtual void ShowPage(int wparam) = 0;
    // $0465: width of the gallery panel in pixels.
    virtual void SetGalleryWidth(int width) = 0;
    // $0466: 1 (or true) shows the assembly options panel, 0 (false) hides it,
    // other values change nothing.
    virtual void ShowAssemblyOptions(int wparam) = 0;
    // $0467: rebuilds the texts, reloads the language file, relocalizes.
    virtual void Relocalize() = 0;
    // $0468: the modal options dialog of saving one image.
    virtual void OpenSaveOneImageOptions() = 0;
};
