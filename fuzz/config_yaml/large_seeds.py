"""Writes big seed inputs for the large-input run of the configuration fuzzer into DIR: shapes
whose decoded form is many times their size (a long flow list of one-digit items, a long block
list, many small mappings) beside a big legitimate table."""

import pathlib
import sys

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
head = "port: 53\nnetwork: udp\n"
seeds = {
    "flow_list": head + "x: [" + "1," * 3_000_000 + "1]\n",
    "block_list": head + "x:\n" + "- 1\n" * 1_500_000,
    "small_maps": head + "x: [" + "{a: 1}," * 800_000 + "{}]\n",
    "table": head + "records:\n  type_a:\n"
    + "".join(f"    h{i}.example.com: 10.0.{i >> 8 & 255}.{i & 255}\n" for i in range(150_000)),
}
for name, text in seeds.items():
    (out / f"seed_{name}").write_text(text)
