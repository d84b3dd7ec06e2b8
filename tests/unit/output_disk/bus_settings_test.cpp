/* What outputs into buses can be told, and what contradicts itself; libraries that are not what they should be. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "output/sinks.h"
#include "output/sinks/bus_library.h"
#include "testlib/tree.h"

using namespace output;

namespace
{

class BusSettingsTest : public testing::Test
{
protected:
    BusSettingsTest()
    {
        nats.set("servers", std::vector<std::string>{"nats://127.0.0.1:4222"});
        nats.set("subject", std::string("fmon.{kind}"));
        kafka.set("brokers", std::vector<std::string>{"127.0.0.1:9092"});
        kafka.set("topic", std::string("fmon"));
    }
    std::string error_of(const char *type, const Settings &settings)
    {
        std::string error;
        EXPECT_EQ(nullptr, find_sink(type)->make(settings, {"host", "boot", "web"}, error)) << error;
        return error;
    }
    /* Of NATS's settings with another value. */
    std::string with(const char *key, const Settings::Value &value)
    {
        Settings all = nats;
        all.set(key, value);
        return error_of("nats", all);
    }

    testlib::TempTree tree;
    Settings nats, kafka;
};

}  // namespace

TEST_F(BusSettingsTest, WhatContradictsItselfIsSaidBeforeAnythingIsLoaded)
{
    EXPECT_EQ("key: it is \"path\" or \"host\"", with("key", std::string("name")));
    EXPECT_EQ("spool: the path must begin with \"/\"", with("spool", std::string("spool")));
    EXPECT_EQ("spool_sync: it is \"never\", \"second\" or \"batch\"", with("spool_sync", std::string("often")));
    EXPECT_EQ("servers: there is none", with("servers", std::vector<std::string>{}));
    EXPECT_EQ("user and password belong together", with("user", std::string("fmon")));
    EXPECT_EQ("user and password belong together", with("password", std::string("/secret")));
    EXPECT_EQ("certificate and private_key belong together", with("certificate", std::string("/file")));
    EXPECT_EQ("subject: {path} is not known: {host}, {instance} and {kind} are",
              with("subject", std::string("a.{path}")));
    EXPECT_EQ("subject: is empty", with("subject", std::string()));
    kafka.set("sasl", std::string("PLAIN"));
    EXPECT_EQ("sasl: needs user and password", error_of("kafka", kafka));
    kafka.set("user", std::string("fmon"));
    kafka.set("password", std::string("/secret"));
    EXPECT_EQ("sasl: PLAIN sends the password as it is: switch `tls` on, or use SCRAM-SHA-512",
              error_of("kafka", kafka));
}

TEST_F(BusSettingsTest, AnOptionOfTheEngineHoldsNoSecretAndTheErrorNeither)
{
    for (const char *name : {"sasl.password", "ssl.key.password", "ssl.key.pem", "sasl.oauthbearer.client.secret"}) {
        kafka.set("options", std::vector<std::string>{"linger.ms=1", std::string(name) + "=geheim"});
        EXPECT_EQ("options: " + std::string(name) + " is a secret: name its file by `password` or `private_key`",
                  error_of("kafka", kafka));
    }
}

TEST_F(BusSettingsTest, AnAddressHoldsNoSecretAndTheErrorNeither)
{
    const std::string error = with("servers", std::vector<std::string>{"nats://fmon:geheim@127.0.0.1:4222"});
    EXPECT_EQ("servers: no user or password in an address: use `user` and `password`", error);
}

TEST_F(BusSettingsTest, WithoutTheLibraryThePackageIsNamed)
{
    setenv("FMON_HOME", tree.root().c_str(), 1);
    EXPECT_EQ("the library for nats is not installed: apt install fmon-nats (" + tree.path("lib/libfmon-nats.so") + ")",
              error_of("nats", nats));
    EXPECT_NE(std::string::npos, error_of("kafka", kafka).find("apt install fmon-kafka"));
    unsetenv("FMON_HOME");
}

TEST_F(BusSettingsTest, WhatIsNoLibraryIsSaid)
{
    std::string error;
    const std::string path = tree.file("libfmon-nats.so", "no library");
    EXPECT_EQ(nullptr, load_bus_from(path, "nats", error));
    EXPECT_NE(std::string::npos, error.find(path)) << error;
}

TEST_F(BusSettingsTest, ALibraryWithoutTheEntryIsSaid)
{
    std::string error;
    Dl_info some;
    ASSERT_NE(0, dladdr(reinterpret_cast<const void *>(&strlen), &some));
    EXPECT_EQ(nullptr, load_bus_from(some.dli_fname, "nats", error));
    EXPECT_EQ(some.dli_fname + std::string(": exports no fmon_bus_get"), error);
}

TEST_F(BusSettingsTest, NoSettingIsThereTwiceAndNoSecretHasADefault)
{
    for (const char *type : {"nats", "kafka"}) {
        std::set<std::string> keys;
        for (const Setting &row : find_sink(type)->settings) {
            EXPECT_TRUE(keys.insert(row.key).second) << row.key;
            EXPECT_TRUE(row.type != SettingType::kSecret || !row.fallback) << row.key;
        }
    }
}
