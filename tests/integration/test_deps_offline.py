"""scripts/deps.sh where the npm registry cannot be reached (as inside the private network
namespace that the tests run in): a missing browser package ends it soon, with a message that
says what to do, instead of a silent wait on npm."""

import os
import shutil
import subprocess
import tempfile
import unittest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class DepsWithoutRegistry(unittest.TestCase):
    def test_a_missing_package_fails_with_a_message(self):
        if os.environ.get("KORVO_ISOLATED") != "1":
            self.skipTest("needs the private network namespace, which reaches no registry")
        root = tempfile.mkdtemp(prefix="korvo-deps-")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy2(os.path.join(REPOSITORY, "scripts", "deps.sh"), os.path.join(root, "scripts"))
        # The browser tests' manifest without its installed packages.
        os.makedirs(os.path.join(root, "tests", "browser"))
        for name in ("package.json", "package-lock.json"):
            shutil.copy2(os.path.join(REPOSITORY, "tests", "browser", name),
                         os.path.join(root, "tests", "browser", name))
        # Deliberately generous: the old script waited on npm for about ten minutes.
        done = subprocess.run(["bash", "scripts/deps.sh"], cwd=root, capture_output=True,
                              text=True, timeout=240)
        self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("npm registry", done.stderr)
        self.assertIn("make deps", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(root, "tests", "browser", "node_modules")))


if __name__ == "__main__":
    unittest.main()
