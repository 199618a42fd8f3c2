// Real sound for the read-aloud tests: PulseAudio with a null sink in the host's runtime folder,
// started as this test's own child and stopped by its PID.
import { spawn } from "node:child_process";
import { connect } from "node:net";
import { join } from "node:path";

const startLimit = 10000;
const stopLimit = 5000;

function accepts(socket) {
  return new Promise((resolve) => {
    const connection = connect(socket);
    connection.once("connect", () => {
      connection.destroy();
      resolve(true);
    });
    connection.once("error", () => resolve(false));
  });
}

export async function startSound(runtime) {
  const daemon = spawn(
    "pulseaudio",
    ["--daemonize=no", "--realtime=no", "--high-priority=no", "--exit-idle-time=-1", "-n",
     "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix auth-anonymous=1"],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: runtime }, stdio: "ignore" },
  );
  const exited = new Promise((resolve) => daemon.once("exit", resolve));
  const stop = async () => {
    if (daemon.exitCode !== null || daemon.signalCode !== null) return;
    process.kill(daemon.pid, "SIGTERM");
    const timer = setTimeout(() => process.kill(daemon.pid, "SIGKILL"), stopLimit);
    await exited;
    clearTimeout(timer);
  };
  const until = Date.now() + startLimit;
  while (!(await accepts(join(runtime, "pulse", "native")))) {
    if (daemon.exitCode !== null || Date.now() > until) {
      await stop();
      throw new Error("PulseAudio did not start");
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return { pid: daemon.pid, stop };
}
