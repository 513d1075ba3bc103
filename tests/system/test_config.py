"""dns.yml as the daemon reads it at start-up."""

import pytest

from conftest import query


def test_configured_port_and_table_are_served(start_daemon):
    d = start_daemon("Port: 5353\nNETWORK: udp\nRecords:\n  TYPE_A:\n    Web.Test: 10.1.1.1\n",
                     wait_port=5353)
    assert d.wait_stdout("^DNS") == "DNS server started at :5353"
    assert query("web.test.", port=5353).answer[0][0].address == "10.1.1.1"


def test_octal_port_is_read_as_yaml_says(start_daemon):
    d = start_daemon("port: 053\nnetwork: udp\n", wait_port=43)
    assert d.wait_stdout("^DNS") == "DNS server started at :43"


@pytest.mark.parametrize("text", [
    "port: 53\nnetwork: udp\nrecords:\n  type_a:\n    *.x.test: 10.0.0.1\n",  # unquoted wildcard
    "port: 53\nport: 54\n",                                                   # duplicate key
    "port: [53\n",                                                            # syntax error
    "- 53\n",                                                                 # top level a list
])
def test_broken_file_leaves_every_key_absent(start_daemon, text):
    d = start_daemon(text)
    assert d.wait_stdout("^DNS") == "DNS server started at :0"
    d.wait_stdout("^dns: bad network$")  # the network key is absent too
    assert d.proc.poll() is None


def test_missing_file_starts_with_absent_values(start_daemon):
    d = start_daemon(None)
    assert d.wait_stdout("^DNS") == "DNS server started at :0"
    d.wait_stdout("^dns: bad network$")
