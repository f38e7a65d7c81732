#include "storage/Destination.h"

#include "storage/LocalDestination.h"
#include "storage/RemoteDestination.h"

std::unique_ptr<Destination> Destination::open(const Location& location, const DestinationCredentials& credentials,
                                               const std::atomic<bool>* stop)
{
    if (location.isRemote())
        return std::make_unique<RemoteDestination>(location, credentials, stop);
    return std::make_unique<LocalDestination>(location);
}
