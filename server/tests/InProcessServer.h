// Test support: the server's global state in this process, as start-up
// leaves it before any board is added, for tests that drive boards without a
// server process.
#pragma once

#include <gtest/gtest.h>

#include "SRVParameter.h"
#include "SRV_Common.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"

// Globals, global-flags lock, rings, slot indexes and parameter documents.
inline void setUpInProcessServer() {
    ASSERT_TRUE(allocateServerGlobals());
    ServerGlobals *g = serverGlobals();
    ASSERT_EQ(c_mutex_init(&g->globalFlagsLock), 0);
    ASSERT_TRUE(initRings());
    for (int i = 0; i < kMaxBoards; ++i)
        g->slots[i].index = static_cast<uint8_t>(i);
    g->serverDefinitions = c_xml_newfile("$(DPPSERVER_XMLPATH)/ServerDefinitions.xml");
    g->libraryDefinitions = c_getLibraryDefinitions();
    setParameterDocuments(g->serverDefinitions, g->libraryDefinitions);
}
