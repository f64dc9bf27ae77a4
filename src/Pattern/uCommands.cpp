// Broadcasting of commands to the registered modules.
#include "Pattern/uCommands.h"

void TMediator::SendMessage(std::unique_ptr<TCustomCommand> Command)
{
    if (!Command)
        return;
    // The count is taken once: modules registered during the broadcast wait
    // for the next one. The command dies with this frame, also on a throw.
    const std::size_t count = FModuleList.size();
    for (std::size_t i = 0; i < count && i < FModuleList.size(); ++i)
        FModuleList[i]->ExecCommand(*Command);
}

TMediator& AppMediator()
{
    static TMediator mediator;
    return mediator;
}
