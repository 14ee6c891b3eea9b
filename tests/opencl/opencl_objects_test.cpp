// The owning OpenCL handles, against a table whose release calls only record
// what they were given: no OpenCL library is needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "lib/cl_objects.hpp"

namespace zelvo::opencl {
namespace {

// Checks that an owning handle releases its object when ownership ends: on destruction, on being
// assigned over and on reset. The fixture points a ClApi table at two recording functions, so each
// release appends its pointer to released and returns release_status. Both are globals because
// plain function pointers carry no state, which is why SetUp must put them back before each test.
std::vector<void*> released;
cl_int release_status = CL_SUCCESS;

cl_int CL_API_CALL record_kernel(cl_kernel kernel) {
    released.push_back(kernel);
    return release_status;
}
cl_int CL_API_CALL record_buffer(cl_mem buffer) {
    released.push_back(buffer);
    return release_status;
}

// Handles are only compared here, never called through.
template <class Handle>
Handle fake(std::uintptr_t n) {
    return reinterpret_cast<Handle>(n);
}

class ClObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        released.clear();
        release_status = CL_SUCCESS;
        cl_.clReleaseKernel = &record_kernel;
        cl_.clReleaseMemObject = &record_buffer;
    }
    ClApi cl_;
};

TEST_F(ClObjectTest, EachObjectIsReleasedOnceByItsLastOwner) {
    {
        ClKernel first(cl_, fake<cl_kernel>(1));
        ClKernel second = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), fake<cl_kernel>(1));
        ClKernel empty;
        ClKernel null(cl_, nullptr);
        EXPECT_TRUE(released.empty()) << "nothing goes while an owner holds it";
    }
    // Four handles are destroyed at the end of the scope but one release is recorded: the move
    // emptied first, and the other two hold nothing.
    EXPECT_EQ(released, std::vector<void*>{fake<void*>(1)});
}

TEST_F(ClObjectTest, AssignmentReleasesWhatWasHeldBefore) {
    ClBuffer buffer(cl_, fake<cl_mem>(1));
    buffer = ClBuffer(cl_, fake<cl_mem>(2));
    EXPECT_EQ(released, std::vector<void*>{fake<void*>(1)});
    ClBuffer& same = buffer;
    buffer = std::move(same);
    EXPECT_EQ(buffer.get(), fake<cl_mem>(2)) << "moving onto itself keeps the object";
    EXPECT_EQ(released.size(), 1u);
}

TEST_F(ClObjectTest, ResetGivesTheReleaseStatusOnce) {
    ClBuffer buffer(cl_, fake<cl_mem>(3));
    // A failing status still leaves the handle empty, so the second reset makes no call and
    // returns CL_SUCCESS.
    release_status = CL_INVALID_MEM_OBJECT;
    EXPECT_EQ(buffer.reset(), CL_INVALID_MEM_OBJECT);
    EXPECT_EQ(buffer.reset(), CL_SUCCESS);
    EXPECT_EQ(released, std::vector<void*>{fake<void*>(3)});
}

}  // namespace
}  // namespace zelvo::opencl
