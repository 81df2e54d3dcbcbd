#pragma once

#include <QLatin1String>

// Element and attribute names of the job file.
namespace JobsXMLElements {
inline const QLatin1String document{"MerovixJobsXML"};
inline const QLatin1String version{"version"};
inline const QLatin1String versionValue{"0.0"};
namespace Job {
inline const QLatin1String name{"Job"};
inline const QLatin1String nameAttribute{"name"};
} // namespace Job
namespace Repeat {
inline const QLatin1String name{"Repeat"};
inline const QLatin1String n{"n"};
} // namespace Repeat
namespace Sleep {
inline const QLatin1String name{"Sleep"};
inline const QLatin1String msec{"msec"};
} // namespace Sleep
namespace CmdStart {
inline const QLatin1String name{"CmdStart"};
inline const QLatin1String waitEndOfRun{"waitEndOfRun"};
} // namespace CmdStart
namespace CmdStop {
inline const QLatin1String name{"CmdStop"};
} // namespace CmdStop
namespace CmdSetParameters {
inline const QLatin1String name{"CmdSetParameters"};
inline const QLatin1String parameter{"Parameter"};
} // namespace CmdSetParameters
namespace CmdSetParameter {
inline const QLatin1String name{"CmdSetParameter"};
inline const QLatin1String key{"name"};
inline const QLatin1String value{"value"};
} // namespace CmdSetParameter
} // namespace JobsXMLElements
