#include "engine/CopyAhead.h"

#include "engine/finder/FileSystem.h"

#include <QtConcurrent/QtConcurrentRun>

CopyAhead::CopyAhead(FileSystem& files, int threads)
    : m_files(files)
    , m_capacity(2 * threads)
{
    m_pool.setMaxThreadCount(threads);
}

CopyAhead::~CopyAhead()
{
    for (auto& [index, copy] : m_running) {
        const BuiltCopy built = copy.result();
        if (built.result)
            m_files.removeItem(built.building);
    }
}

void CopyAhead::start(qsizetype index, const QString& from, const QString& to)
{
    m_running.emplace(index, QtConcurrent::run(&m_pool, [files = &m_files, from, to] {
                          BuiltCopy built;
                          built.result = files->copyFileBeside(from, to, &built.building, &built.attributesCopied,
                                                               &built.attributesUnsupported);
                          return built;
                      }));
}

std::optional<BuiltCopy> CopyAhead::take(qsizetype index)
{
    const auto found = m_running.find(index);
    if (found == m_running.end())
        return std::nullopt;
    BuiltCopy built = found->second.result();
    m_running.erase(found);
    return built;
}
