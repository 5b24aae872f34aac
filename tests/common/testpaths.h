#pragma once

#include <QString>

// Where the tests find the tree, the build and the programs they run.
namespace testpaths {
inline QString sourceDir()
{
    return QStringLiteral(MORV_SOURCE_DIR);
}
inline QString buildDir()
{
    return QStringLiteral(MORV_BUILD_DIR);
}
inline QString fixturesDir()
{
    return QStringLiteral(MORV_FIXTURES_DIR);
}
inline QString testsDir()
{
    return QStringLiteral(MORV_TESTS_DIR);
}
inline QString morvsm()
{
    return buildDir() + QStringLiteral("/morvsm");
}
inline QString mkupdate()
{
    return buildDir() + QStringLiteral("/mkupdate");
}
}
