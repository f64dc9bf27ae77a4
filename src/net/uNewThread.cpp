// The version check's worker thread.
#include "net/uNewThread.h"

#include "net/NetworkOperations.h"

#include <exception>

TNewThread::TNewThread(TNetworkOperations& ops) : m_ops(ops) {}

void TNewThread::run()
{
    try {
        ver_kolba = m_ops.CheckNewVersion();
    } catch (const std::exception&) {
        ver_kolba.clear();
    }
    if (m_ops.m_stopping.load())
        return;
    // This object lives in the GUI thread, so the call runs there; the worker waits.
    QMetaObject::invokeMethod(
        this, [this] { UpdateFooterVersion(); }, Qt::BlockingQueuedConnection);
}

void TNewThread::UpdateFooterVersion()
{
    if (!m_ops.m_stopping.load())
        m_ops.UpdateFooterVersion(ver_kolba);
}
