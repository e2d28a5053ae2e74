/* A qemu user-mode plugin that counts the guest instructions one run
 * executes and prints "instructions N" on standard error when the program
 * ends: the whole-run instruction count of an ARM program, as callgrind's
 * total is for a program of this machine (valgrind does not run ARM code).
 *
 *   qemu-arm -plugin build/host/bench/libqemu_insn_count.so PROGRAM ARGS...
 *
 * Each translated block adds its instruction count to the total each time it
 * runs (an inline add, no call per block). A block left early by a fault
 * would be counted whole; a user-mode run of this tool faults only when it
 * ends. The count does not depend on the machine's load.
 *
 * Debian's qemu packages ship neither the plugin header nor its example
 * plugins, so the few entry points used are declared here, as qemu's plugin
 * interface version 1 (qemu 4.2 to 8.1) defines them. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct qemu_info_t qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* One counter: the programs measured run one thread (a second thread's
 * inline adds could race with these, and the total would come out low). */
static uint64_t executed;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                             qemu_plugin_tb_n_insns(tb));
}

static void on_exit_run(qemu_plugin_id_t id, void* userdata)
{
    (void)id;
    (void)userdata;
    fprintf(stderr, "instructions %" PRIu64 "\n", executed);
}

/* Result: 0, the plugin is in place; it takes no arguments. */
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                               int argc, char** argv)
{
    (void)info;
    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "qemu_insn_count: takes no arguments\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit_run, NULL);
    return 0;
}
