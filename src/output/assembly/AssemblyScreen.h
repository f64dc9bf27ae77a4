// What the window shows while the assembly runs: the footer's progress, the
// assembly's controls and the gallery's data source, given back on every way out.
#pragma once

class TmdKolbaWorkValue;
class TMemData;
class TDataSource;

namespace kolba::output {

class TAssemblyScreen {
public:
    TAssemblyScreen(TmdKolbaWorkValue& wv, TMemData& assembly);
    // A run that did not finish gives the data source back as it found it.
    ~TAssemblyScreen();
    TAssemblyScreen(const TAssemblyScreen&) = delete;
    TAssemblyScreen& operator=(const TAssemblyScreen&) = delete;

    // The gallery's grid shows nothing while the run works.
    void DetachGallery();
    // The footer's bar over `count` pages, the recognized text cleared, the
    // assembly's controls off.
    void Start(int count);
    // The bar at page n of count, repainted.
    void ShowPage(int n, int count);
    void SetRange(int maximum);
    // Controls and footer back, then the assembly shown.
    void Finish();

private:
    void restoreFooter();

    TmdKolbaWorkValue& m_wv;
    TMemData& m_assembly;
    TDataSource* m_ds;
    TMemData* m_shownBefore;
    bool m_finished = false;
    bool m_controlsOff = false;
    bool m_footerOn = false;
};

}  // namespace kolba::output
