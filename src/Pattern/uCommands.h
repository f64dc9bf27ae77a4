// Command objects that modules exchange, and the mediator that broadcasts them.
#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

enum TDataSetAction { dsaInsert, dsaUpdate, dsaDelete, dsaProba };
enum TCommandResult { crUndefined, crOk, crCancel, crError, crIgnored };

// A broadcast message. Receivers test the dynamic class (Is<T>/As<T>) and
// ignore classes they do not know. No receiver reads the four fields.
class TCustomCommand {
public:
    virtual ~TCustomCommand() = default;

    template <class T> bool Is() const { return dynamic_cast<const T*>(this) != nullptr; }
    template <class T> const T* As() const { return dynamic_cast<const T*>(this); }

    TDataSetAction Action = dsaInsert;
    TCommandResult CommandResult = crUndefined;
    QString ExceptMessage;
    QString ExceptClassName;
};

#define KOLBA_COMMAND(Name) \
    class Name : public TCustomCommand {};

KOLBA_COMMAND(TAllWindow_Refresh)
KOLBA_COMMAND(TChangeLanguage)
KOLBA_COMMAND(TFooterWindow_Refresh)
KOLBA_COMMAND(TFooter_UnSaveShow)
KOLBA_COMMAND(TImageViewer_SetFocus)
KOLBA_COMMAND(TImageViewer_ShowCurImage)
KOLBA_COMMAND(TImageViewer_ChangePosVertex)
KOLBA_COMMAND(TImageViewer_ChangeOtstup)
KOLBA_COMMAND(TImageGallery_SetFocusPage)
KOLBA_COMMAND(THideImageTools)
KOLBA_COMMAND(TShowImageTools)
KOLBA_COMMAND(TImageen_AppendImage)
KOLBA_COMMAND(TImageen_AppendImageAssembly)
KOLBA_COMMAND(TImageen_ClearImageAssembly)
KOLBA_COMMAND(TImageen_ClearImageGalery)
KOLBA_COMMAND(TImageen_ShowCurImage)
KOLBA_COMMAND(TImageen_ShowButtonGoOnlyOne)
KOLBA_COMMAND(TImageen_HideButtonGoOnlyOne)
KOLBA_COMMAND(TImageen_VK_UP)
KOLBA_COMMAND(TImageen_VK_DOWN)
KOLBA_COMMAND(TImageen_SortID)
KOLBA_COMMAND(TAssemblyOptionAssemblyShow)
KOLBA_COMMAND(TAssemblyOptionOCRShow)
KOLBA_COMMAND(TScanOptionStopScanning)
KOLBA_COMMAND(TScanOptionGoScanOnly)

#undef KOLBA_COMMAND

// The one command with a payload: a quarter turn of the shown image.
class TImageViewer_Rotate : public TCustomCommand {
public:
    TImageViewer_Rotate() = default;
    explicit TImageViewer_Rotate(int spin) : rotate_spin(spin) {}
    int rotate_spin = 0;  // degrees counter-clockwise: 90 or 270
};

// What the mediator delivers a command to: every application module (TAppModule)
// is one. The mediator knows its modules only as this.
class TCommandReceiver {
public:
    virtual ~TCommandReceiver() = default;
    virtual void ExecCommand(TCustomCommand& Command) = 0;
};

// Broadcasts a command to the registered modules, in registration order,
// synchronously on the caller's thread. Modules are not owned.
class TMediator {
public:
    TMediator() = default;
    TMediator(const TMediator&) = delete;
    TMediator& operator=(const TMediator&) = delete;

    std::vector<TCommandReceiver*>& ModuleList() { return FModuleList; }
    const std::vector<TCommandReceiver*>& ModuleList() const { return FModuleList; }

    // Delivers the command to every module registered when the call starts,
    // then frees it. A handler may broadcast again: that nested command reaches
    // all modules before this broadcast goes on. A handler that throws ends the
    // broadcast; the command is still freed and the exception propagates.
    void SendMessage(std::unique_ptr<TCustomCommand> Command);

    // Convenience: SendMessage(std::make_unique<T>(args...)).
    template <class T, class... Args> void Send(Args&&... args)
    {
        SendMessage(std::make_unique<T>(std::forward<Args>(args)...));
    }

private:
    std::vector<TCommandReceiver*> FModuleList;
};

// The single mediator of the program; lives for the whole process.
TMediator& AppMediator();
