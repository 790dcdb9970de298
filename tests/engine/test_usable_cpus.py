"""The worker pool is sized by the CPUs the process may use: its affinity
mask and its control group's CPU quota, not the CPUs the machine has."""
import os
import subprocess
import sys

import pytest

import corehost_testkit as tk
from timeout_support import scaled

CPUS = sorted(os.sched_getaffinity(0))


@pytest.mark.parametrize("count", [1, 2, 3])
def test_the_pool_follows_the_affinity_mask(count):
    if len(CPUS) < count:
        pytest.skip(f"only {len(CPUS)} CPUs to run on")
    # As `taskset -c 0,1` does, before the engine is loaded.
    script = (f"import os; os.sched_setaffinity(0, {CPUS[:count]!r}); "
              "import corehost_testkit as tk; print(tk.sidefx_pool_size())")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(60))
    assert done.returncode == 0, done.stderr
    # Two workers at least, so that parallel items always have company.
    assert int(done.stdout) == max(count, 2)


MOUNTS_V2 = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"
MOUNTS_V1 = ("33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
             "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n")


@pytest.mark.parametrize(
    "mounts, cgroup, files, cpus",
    [
        # cgroup v2: the quota of the group, rounded up to whole CPUs
        (MOUNTS_V2, "0::/app\n", {"sys/fs/cgroup/app/cpu.max": "250000 100000\n"}, 3),
        (MOUNTS_V2, "0::/app\n", {"sys/fs/cgroup/app/cpu.max": "max 100000\n"}, None),
        # the smallest limit along the path counts
        (MOUNTS_V2, "0::/a/b\n", {"sys/fs/cgroup/a/cpu.max": "200000 100000\n",
                                  "sys/fs/cgroup/a/b/cpu.max": "800000 100000\n"}, 2),
        # less than one CPU is one
        (MOUNTS_V2, "0::/\n", {"sys/fs/cgroup/cpu.max": "20000 100000\n"}, 1),
        # cgroup v1, the controller mounted together with cpuacct
        (MOUNTS_V1, "4:memory:/x\n3:cpu,cpuacct:/x\n",
         {"sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us": "150000\n",
          "sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us": "100000\n"}, 2),
        (MOUNTS_V1, "3:cpu,cpuacct:/\n", {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us": "-1\n",
                                          "sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us": "100000\n"}, None),
        # unreadable or damaged files are no limit
        (MOUNTS_V2, "0::/app\n", {"sys/fs/cgroup/app/cpu.max": "lots\n"}, None),
        (MOUNTS_V2, "0::/app\n", {}, None),
    ],
    ids=["v2", "v2 no limit", "v2 nested", "v2 fraction", "v1", "v1 no limit", "damaged", "missing"],
)
def test_the_cgroup_cpu_quota(tmp_path, mounts, cgroup, files, cpus):
    for path, text in {"proc/self/mountinfo": mounts, "proc/self/cgroup": cgroup, **files}.items():
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(text)
    assert tk.sidefx_cgroup_cpu_limit(str(tmp_path)) == cpus
