// Haptic quality per model: every scripted hand path (press, drag across,
// trace the outline at two heights, strokes through the middle and back at
// 100 and 300 mm/s) over each model, on the simulated device with the servo
// loop on the manual clock and a collision step every ten ticks. Prints one
// line per model (and with --paths one per path) with the figures the
// quality tests bound. There is no other library to hold these figures
// against; README.md gives them before and after the changes that made the
// contact solid.
// Usage: bench_haptic_quality [--paths] [--trace <path index> <from s> <to s>] [model name ...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "haptic_quality.h"
#include "support/egl_context.h"

namespace {

using qmquality::Figures;
using qmquality::ModelMesh;

// One row of the model table. `file` is joined to QM_TEST_MODELS with a slash. `yUp` makes main
// swap Y and Z before fitting. `bothFaces` selects QM_FRONT_AND_BACK as the touchable face instead
// of QM_FRONT. `why` is printed in the last column.
struct Model {
    const char* name;
    const char* file;  // under the models directory; null for the plate
    bool yUp;
    bool bothFaces;
    const char* why;
};

// Rows are run and printed in this order. The plate is the one row without a file, so main builds
// it as a box instead of loading it.
const Model kModels[] = {
    {"cube.ply", "PLY/cube.ply", false, false, "sharp edges and corners"},
    {"test1.3ds", "3DS/test1.3ds", false, false, "three overlapping boxes"},
    {"plate", nullptr, false, false, "a 40 x 40 x 1 mm plate"},
    {"fels.3ds", "3DS/fels.3ds", false, false, "a closed rock"},
    {"duck.dae", "Collada/duck.dae", true, false, "closed, 4212 triangles"},
    {"3DSMaxExport.STL", "STL/3DSMaxExport.STL", false, true, "closed, non-manifold seams"},
    {"sphereWithHole.stl", "STL/sphereWithHole.stl", false, true, "an opening"},
    {"teapots.DAE", "Collada/teapots.DAE", true, true, "overlapping teapots with openings"},
    {"spider.obj", "OBJ/spider.obj", false, true, "thin legs, four sub-meshes"},
    {"Wuson.ply", "PLY/Wuson.ply", true, true, "3732 triangles, openings"},
};

}  // namespace

int main(int argc, char** argv) {
    bool perPath = false;
    std::vector<std::string> only;
    int tracePath = -1;
    double traceFrom = 0.0;
    double traceTo = 0.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--paths") == 0) {
            perPath = true;
        } else if (std::strcmp(argv[i], "--trace") == 0 && i + 3 < argc) {
            // Path indices count from 0 in the order standardPaths returns them. The -1 default
            // matches no path, so nothing is traced.
            tracePath = std::atoi(argv[i + 1]);
            traceFrom = std::atof(argv[i + 2]);
            traceTo = std::atof(argv[i + 3]);
            i += 3;
        } else {
            // Every other argument is an exact model name, such as "cube.ply". When any are given,
            // only the listed models run.
            only.emplace_back(argv[i]);
        }
    }
    // The context is made current before the session is created and stays alive for every run,
    // because the runs draw the model again during the servo loop.
    zvtest::EglContext gl;
    if (!gl.valid() || !gl.makeCurrent()) {
        std::fprintf(stderr, "no OpenGL context: %s\n", gl.error().c_str());
        return 1;
    }
    qmquality::QualitySession session;
    if (!session.error().empty()) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    std::printf(
        "Scripted hand paths over each model (60 mm, at the workspace centre), servo ticks on the manual\n"
        "clock, a collision step every 10 ticks, the model drawn again every 3 steps. Paths: press the top,\n"
        "drag across it, trace the outline at 50 %% and 90 %% of the height, strokes through along x and\n"
        "downward at 100 and at 300 mm/s and back.\n"
        "  jump: largest one-tick force change beyond what the stylus motion explains (N)\n"
        "  fault: deepest the proxy got inside after entering across a triangle (mm)\n"
        "  hole: deepest inside after entering through an opening of the model (mm)\n"
        "  miss: ticks with the stylus over 1 mm inside, a triangle between it and the proxy, not touching\n"
        "  free: largest proxy (or coupling point) to stylus distance in free space (mm)\n"
        "  bad: ticks with a non-finite force or one above the nominal maximum\n\n");
    std::printf("%-19s %5s %4s %5s %6s %7s %7s %7s %5s %7s %5s %4s  %s\n", "model", "tris", "subs", "open", "ticks",
                "jump N", "fault", "hole", "miss", "free", "max N", "bad", "");
    for (const Model& m : kModels) {
        // An empty `only` list means every model runs.
        if (!only.empty() && std::find(only.begin(), only.end(), m.name) == only.end()) continue;
        ModelMesh mesh;
        if (m.file == nullptr) {
            // The plate is 40 x 40 x 1 mm centred on the origin and is used as built, without the
            // 60 mm fit.
            mesh = ModelMesh::box({-20, -20, -0.5}, {20, 20, 0.5});
        } else {
            std::string error;
            if (!mesh.load(std::string(QM_TEST_MODELS) + "/" + m.file, error)) {
                std::fprintf(stderr, "%s: %s\n", m.name, error.c_str());
                return 1;
            }
            // The swap comes before the fit, so the fit sizes and centres the model in its final
            // orientation.
            if (m.yUp) mesh.swapYZ();
            mesh.fit(60.0, {0.0, 0.0, 0.0});
        }
        qmquality::RunOptions options;
        options.touchableFace = m.bothFaces ? QM_FRONT_AND_BACK : QM_FRONT;
        Figures total;
        int index = 0;
        // `index` counts the paths of this model only, so trace path 2 is the third path of each
        // model that runs.
        for (const qmquality::HandPath& path : qmquality::standardPaths(mesh)) {
            // The trace is cleared for every path, so the callback set for the chosen path does
            // not carry over to the paths after it.
            options.trace = nullptr;
            if (index++ == tracePath) {
                // The callback captures the time window by reference and is called only inside
                // session.run below. Records outside [traceFrom, traceTo] are dropped, and both
                // ends are inclusive.
                options.trace = [&](const qmquality::TickRecord& r) {
                    if (r.time < traceFrom || r.time > traceTo) return;
                    std::printf(
                        "t %.3f hand %.3f %.3f %.3f stylus %.3f %.3f %.3f proxy %.3f %.3f %.3f out %.3f %.3f "
                        "%.3f F %.3f %.3f %.3f touch %d depth %.3f planes %zu%s cp %.3f %.3f %.3f\n",
                        r.time, r.hand.x, r.hand.y, r.hand.z, r.stylus.x, r.stylus.y, r.stylus.z, r.proxy.x, r.proxy.y,
                        r.proxy.z, r.output.x, r.output.y, r.output.z, r.force.x, r.force.y, r.force.z,
                        r.touching ? 1 : 0, r.proxyDepth, r.contactPlanes, r.step ? " STEP" : "", r.collisionProxy.x,
                        r.collisionProxy.y, r.collisionProxy.z);
                };
            }
            const Figures f = session.run(mesh, path, options);
            if (perPath) std::printf("  %-40s %s\n", path.name.c_str(), f.describe().c_str());
            // The model's totals gather every path's figures through Figures::add.
            total.add(f);
        }
        // The `bad` column is the sum of non-finite forces and forces above the maximum. For
        // example, 2 + 1 prints 3.
        std::printf("%-19s %5zu %4d %5zu %6d %7.3f %7.3f %7.3f %5d %7.4f %5.2f %4d  %s\n", m.name,
                    mesh.triangles().size(), mesh.meshCount(), mesh.boundaryEdges(), total.ticks,
                    total.largestForceJump, total.deepestFault, total.deepestOpening, total.touchMisses,
                    total.freeDistance, total.largestForce, total.nonFinite + total.overMaximum, m.why);
        // With --paths, the combined description is printed again when a fault is deeper than 0.1
        // mm or any touch was missed.
        if (perPath && (total.deepestFault > 0.1 || total.touchMisses > 0)) {
            std::printf("  %s\n", total.describe().c_str());
        }
        // Flushing after each model shows its line as soon as it finishes, even when output is
        // piped.
        std::fflush(stdout);
    }
    return 0;
}
