// touch_model_demo's model loading: what becomes triangles, where the
// normals come from and point to, and the fit into the unit sphere. (The
// program's test runs it on files it cannot use.)
#include "model_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using touch_model::Mesh;

std::string writeFixture(const std::string& name, const std::string& contents) {
    const std::string path = (std::filesystem::temp_directory_path() / ("zv_touch_model_" + name)).string();
    std::ofstream(path) << contents;
    return path;
}

struct LoadCase {
    const char* name;
    const char* file;  // the extension tells assimp the format
    const char* contents;
    std::size_t triangles;
    std::size_t trianglesWithFileNormals;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class ModelFiles : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ModelFiles, BecomeTriangles) {
    const LoadCase& c = GetParam();
    const std::string path = writeFixture(c.file, c.contents);
    const touch_model::LoadResult loaded = touch_model::loadModel(path);
    std::remove(path.c_str());
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const Mesh& mesh = loaded.mesh;
    EXPECT_EQ(mesh.triangleCount(), c.triangles);
    EXPECT_EQ(mesh.trianglesWithFileNormals, c.trianglesWithFileNormals);
    ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
    for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
        const float* n = &mesh.normals[3 * v];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5) << "vertex " << v;
    }
    for (const std::uint32_t i : mesh.indices) EXPECT_LT(i, mesh.vertexCount());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ModelFiles,
    ::testing::Values(
        // A quad and a pentagon: 2 + 3 triangles.
        LoadCase{"PolygonsAreSplit", "polygons.obj",
                 "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                 "v 0 0 1\nv 1 0 1\nv 1.5 0.5 1\nv 1 1 1\nv 0 1 1\n"
                 "f 1 2 3 4\nf 5 6 7 8 9\n",
                 5, 0},
        // A point and a line cannot be touched; the triangle beside them
        // can.
        LoadCase{"PointsAndLinesAreLeftOut", "mixed.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\np 4\nl 1 4\nf 1 2 3\n",
                 1, 0},
        // A triangle with two corners at one place has no surface.
        LoadCase{"DegenerateTrianglesAreLeftOut", "degenerate.obj",
                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\nf 1 2 4\n", 1, 0},
        LoadCase{"NormalsFromAnObjFile", "normals.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n", 1,
                 1},
        LoadCase{"NormalsFromAnStlFile", "facets.stl",
                 "solid two\n"
                 "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
                 "facet normal 0 0 1\nouter loop\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
                 "endsolid two\n",
                 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A closed surface without normals in its file gets them computed, pointing
// out of it (the file winds its faces counter-clockwise seen from outside).
TEST(ModelNormals, ComputedNormalsOfAClosedSurfacePointOutward) {
    const std::string path = writeFixture("tetrahedron.obj",
                                          "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                          "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    const touch_model::LoadResult loaded = touch_model::loadModel(path);
    std::remove(path.c_str());
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const Mesh& mesh = loaded.mesh;
    ASSERT_EQ(mesh.triangleCount(), 4u);
    ASSERT_EQ(mesh.vertexCount(), 4u) << "the corners are shared";
    for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
        double outward = 0.0;
        for (int k = 0; k < 3; ++k) outward += mesh.normals[3 * v + k] * (mesh.positions[3 * v + k] - 0.25);
        EXPECT_GT(outward, 0.0) << "vertex " << v;
    }
}

// The scene's node transforms are applied: this one doubles x and moves it
// by 5.
TEST(ModelScenes, NodeTransformsAreApplied) {
    const std::string path = writeFixture("moved.dae", R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <asset><up_axis>Y_UP</up_axis></asset>
 <library_geometries><geometry id="g"><mesh>
  <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
   <technique_common><accessor source="#pa" count="3" stride="3">
    <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
   </accessor></technique_common></source>
  <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
  <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
 </mesh></geometry></library_geometries>
 <library_visual_scenes><visual_scene id="s"><node id="n">
  <matrix>2 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1</matrix>
  <instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    const touch_model::LoadResult loaded = touch_model::loadModel(path);
    std::remove(path.c_str());
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    float lowX = 1e9f, highX = -1e9f;
    for (std::size_t v = 0; v < loaded.mesh.vertexCount(); ++v) {
        lowX = std::min(lowX, loaded.mesh.positions[3 * v]);
        highX = std::max(highX, loaded.mesh.positions[3 * v]);
    }
    EXPECT_FLOAT_EQ(lowX, 5.0f);
    EXPECT_FLOAT_EQ(highX, 7.0f);
}

// The bounding box's centre goes to the origin and the farthest vertex of a
// triangle to distance 1; a vertex that no triangle uses does not count.
TEST(ModelFit, TheTrianglesFillTheUnitSphere) {
    Mesh mesh;
    mesh.positions = {10, 20, 30, 14, 20, 30, 10, 23, 30, /* unused: */ 1000, 1000, 1000};
    mesh.normals.assign(mesh.positions.size(), 0.0f);
    mesh.indices = {0, 1, 2};
    const double scale = touch_model::fitIntoUnitSphere(mesh);
    // Centre (12, 21.5, 30); farthest corners (14, 20) and (10, 23), at 2.5.
    EXPECT_DOUBLE_EQ(scale, 1.0 / 2.5);
    const float expected[] = {-0.8f, -0.6f, 0.0f, 0.8f, -0.6f, 0.0f, -0.8f, 0.6f, 0.0f};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(mesh.positions[i], expected[i], 1e-6) << i;

    Mesh point;
    point.positions = {1, 2, 3, 1, 2, 3, 1, 2, 3};
    point.normals.assign(9, 0.0f);
    point.indices = {0, 1, 2};
    EXPECT_EQ(touch_model::fitIntoUnitSphere(point), 0.0) << "no extent: left where it is";
    EXPECT_EQ(point.positions[0], 1.0f);
}

}  // namespace
